/*
 * Runs one setup from start to exit code: it either prints a credential file's text, or asks for
 * an API key, checks it, fetches the model list and hands both to the configuration writer the
 * user picks. Main installs the logger first, because RunSetup reports through Log, and flushes it
 * whether RunSetup returns or throws. RunSetup reaches the console, the client factory and the
 * writers through SetupServices, so the flow does not depend on which implementations stand behind
 * them. No writer runs until the key has been accepted and a non-empty list has arrived.
 */
#include "setup/program.hpp"

#include <exception>

#include "common/failure.hpp"
#include "platform/files.hpp"
#include "setup/dialogue.hpp"
#include "text/utf.hpp"
#include "toolconfig/codex_writer.hpp"
#include "toolconfig/opencode_writer.hpp"

namespace quorvanta {

namespace {

constexpr const char* kPrintCodexKeyOption = "--print-codex-key";
constexpr const char* kCredentialOption = "--credential";
constexpr const char* kEndpointOption = "--endpoint";

// Key print mode: the credential file's text, nothing before or after it.
int PrintCodexKey(Console& console, const std::string& credentialPath) {
    // Gives an empty path its own message. The failure lands in RunSetup's catch block and ends as
    // exit code 1.
    if (credentialPath.empty()) {
        throw IoFailure("The credential file path is empty.");
    }
    console.Write(text::DecodeTextWithBom(files::ReadAllBytes(credentialPath)));
    return 0;
}

// Everything after the logger, under the one failure handler of the run.
int RunSetup(const std::vector<std::string>& arguments, const SetupServices& services) {
    Console& console = *services.console;
    // Carries the failure out of the scope below, since logging inside the catch block would
    // happen while the client is still alive.
    std::exception_ptr failure;
    {
        // The client scope: disposed before "Setup failed." is logged.
        std::unique_ptr<ServiceClient> client;
        try {
            std::string credentialPath;
            std::string ignored;
            // Both options must be found; with only one of them the run goes on to the interactive
            // setup.
            if (TryGetOption(arguments, kPrintCodexKeyOption, ignored) &&
                TryGetOption(arguments, kCredentialOption, credentialPath)) {
                return PrintCodexKey(console, credentialPath);
            }

            std::string endpoint;
            if (!TryGetOption(arguments, kEndpointOption, endpoint)) {
                endpoint = kDefaultEndpoint;
            }
            while (!endpoint.empty() && endpoint.back() == '/')
                endpoint.pop_back();

            console.Write("Quorvanta API key: ");
            std::string key = ReadMasked(console);
            console.Write("\r\n");
            if (text::IsBlank(key)) {
                Log::Error("An API key is required.");
                return WaitForEnterAsync(console, 1);
            }

            client = services.createServiceClient(endpoint, key);
            if (!ValidateKeyAsync(*client)) {
                return WaitForEnterAsync(console, 1);
            }

            ModelList models = GetModelsAsync(*client);
            if (models.empty()) {
                Log::Error("Quorvanta returned no models.");
                return WaitForEnterAsync(console, 1);
            }

            console.Write("Configure (1) OpenCode or (2) Codex [1]: ");
            std::optional<std::string> answer = console.ReadLine();
            // Only "2" selects Codex; no answer, an empty line or other text falls to OpenCode,
            // the default in the prompt.
            bool codex = answer && text::TrimWhiteSpace(*answer) == "2";
            if (codex) {
                // The list is known to be non-empty here, so there is at least one model to
                // choose.
                const QuorvantaModel& chosen = PromptForModel(console, models);
                services.configureCodex(endpoint, key, models, chosen);
            } else {
                services.configureOpenCode(endpoint, key, models);
            }

            Log::Information("Quorvanta setup completed.");
            return WaitForEnterAsync(console, 0);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    Log::Error("Setup failed.", {}, failure);
    return WaitForEnterAsync(console, 1);
}

}  // namespace

SetupServices SystemSetupServices() {
    SetupServices services;
    services.console = &SystemConsole();
    services.createLogger = [] {
        return CreateConsoleLogger(SystemConsole(), SystemEnvironment());
    };
    services.createServiceClient = [](const std::string& endpoint, const std::string& key) {
        // CreateServiceClient is overloaded; two arguments pick the form with the system transport
        // and default time-out.
        return CreateServiceClient(endpoint, key);
    };
    services.configureOpenCode = [](const std::string& endpoint, const std::string& key,
                                    const ModelList& models) {
        ConfigureOpenCodeAsync(endpoint, key, models);
    };
    services.configureCodex = [](const std::string& endpoint, const std::string& key,
                                 const ModelList& models, const QuorvantaModel& chosen) {
        ConfigureCodexAsync(endpoint, key, models, chosen);
    };
    return services;
}

int Main(const std::vector<std::string>& arguments, const SetupServices& services) {
    // Created before and outside every handler: a failure here leaves Main at once.
    Log::SetLogger(services.createLogger());
    int exitCode = 0;
    try {
        // RunSetup already turns failures of the flow into exit code 1. What still escapes, such
        // as a failure in the final wait, is rethrown after the flush.
        exitCode = RunSetup(arguments, services);
    } catch (...) {
        Log::CloseAndFlush();
        throw;
    }
    Log::CloseAndFlush();
    return exitCode;
}

}  // namespace quorvanta
