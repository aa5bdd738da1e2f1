// A whole Codex configuration run (key entry, both service requests, the model prompt and the
// three files written) on a generated list of 100,000 models, or as many as the first argument
// says, with the console and the service faked. Prints the peak of the heap and of the
// resident set against the bytes of the models body plus the catalog written.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/http_transport.hpp"
#include "setup/logger.hpp"
#include "setup/program.hpp"
#include "setup/service_client.hpp"
#include "toolconfig/codex_writer.hpp"

#include "heap_counter.hpp"
#include "support/fake_environment.hpp"

namespace {

using namespace quorvanta;

// BenchConsole hands this text out one character per key event and takes its length as the point
// to press Enter, so a key of 12 characters makes 13 events.
constexpr const char* kKey = "qk-bench-key";

// A models body as the service sends it, every member filled in.
std::string ModelsBody(int count) {
    // The string grows by appending with no reserve, and this runs inside the measured part, so
    // the moments when an old and a larger new buffer exist together count towards the heap peak.
    std::string body = "{\n  \"data\": [\n";
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        body += "    {\n";
        body += "      \"id\": \"qv-model-" + n + "\",\n";
        body += "      \"display_name\": \"Quorvanta Model " + n + "\",\n";
        body += "      \"context_window\": 200000,\n";
        body += "      \"max_output_tokens\": 32000,\n";
        body += "      \"quorvanta\": {\n";
        body += "        \"opencode_provider_id\": \"quorvanta-oaic\",\n";
        body += "        \"opencode_npm\": \"@ai-sdk/openai-compatible\",\n";
        body += "        \"opencode_model_id\": \"qv-model-" + n + "\",\n";
        body += "        \"input_modalities\": [\"text\", \"image\"],\n";
        body += "        \"output_modalities\": [\"text\"]\n";
        body += "      }\n";
        // JSON allows no comma after the last element: with a count of 2, model 1 ends in "}," and
        // model 2 in "}".
        body += i == count ? "    }\n" : "    },\n";
    }
    body += "  ]\n}\n";
    return body;
}

// The service: 2xx for the key check, the generated list for the models. The body is made
// when it is asked for, so that only the copy a real transport would receive exists.
class BenchTransport : public HttpTransport {
  public:
    // The pointer is borrowed: the counter must outlive the transport, which is why main declares
    // it outside the block of the run.
    BenchTransport(int count, std::size_t* bodyBytes) : count_(count), bodyBytes_(bodyBytes) {}

    // Any URL gets a 200, and one that does not end in /v1/models gets it with an empty body. The
    // size is noted before the response leaves, since the receiver owns the body from then on.
    HttpResponse Get(const HttpRequest& request) override {
        HttpResponse response;
        response.StatusCode = 200;
        response.ReasonPhrase = "OK";
        if (request.Url.ends_with("/v1/models")) {
            response.Headers.push_back({"Content-Type", "application/json"});
            response.Body = ModelsBody(count_);
            *bodyBytes_ = response.Body.size();
        }
        return response;
    }

  private:
    int count_;
    std::size_t* bodyBytes_;
};

// Types the key, answers "2" (Codex) and "1" (the first model), then Enter at the end; what
// the program writes is only counted.
class BenchConsole : public Console {
  public:
    std::size_t WrittenBytes = 0;

    // The record's defaults (key down, repeat count 1) make each event a single press. Calls 1 to
    // 12 return the characters of kKey, and call 13 and later ones return Enter without moving
    // keyAt_.
    KeyEventRecord ReadKeyEvent() override {
        KeyEventRecord key;
        if (keyAt_ < std::char_traits<char>::length(kKey)) {
            key.VirtualKeyCode = virtual_key::kPacket;
            key.Character = static_cast<char16_t>(kKey[keyAt_++]);
        } else {
            key.VirtualKeyCode = virtual_key::kEnter;
            key.Character = u'\r';
        }
        return key;
    }

    // A fourth call reports the end of input, so a flow that asks more questions than expected
    // cannot hang the benchmark waiting for an answer.
    std::optional<std::string> ReadLine() override {
        static const char* const answers[] = {"2", "1", ""};
        if (lineAt_ < 3)
            return answers[lineAt_++];
        return std::nullopt;
    }

    void Write(std::string_view text) override { WrittenBytes += text.size(); }
    void WriteColored(std::string_view text, ConsoleColor, std::optional<ConsoleColor>) override {
        WrittenBytes += text.size();
    }
    bool IsOutputRedirected() override { return true; }
    bool IsErrorRedirected() override { return true; }
    void EnableVirtualTerminalProcessing() override {}

  private:
    std::size_t keyAt_ = 0;
    int lineAt_ = 0;
};

double MiB(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is no number, so "abc" ends in the usage message just as 0 or -5
    // does.
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (count < 1) {
        std::fprintf(stderr, "usage: %s [number of models]\n", argv[0]);
        return 2;
    }
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string, and folder then holds the real name.
    std::string folder = (std::filesystem::temp_directory_path() / "quorvanta-bench-XXXXXX");
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    // Nothing here creates this subfolder, so the catalog is found in it later only if the run
    // made the folder itself.
    const std::string codexHome = folder + "/codex";

    std::size_t bodyBytes = 0;
    int exitCode = 0;
    std::size_t consoleBytes = 0;
    // Blocks made before this point are already in the live count. Taking them as the baseline and
    // lowering the peak to it leaves only the run's own growth: 1 MiB live before and a peak of 51
    // MiB give 50 MiB.
    const std::size_t heapBefore = heap_counter::liveBytes.load();
    heap_counter::peakBytes = heapBefore;
    const auto start = std::chrono::steady_clock::now();
    {
        // The console and the environment are declared before the services, whose functions refer
        // to them, so they are destroyed after them.
        BenchConsole console;
        const testing::FakeEnvironment environment{{"CODEX_HOME", codexHome}};
        SetupServices services;
        services.console = &console;
        services.createLogger = [&] { return CreateConsoleLogger(console, environment); };
        // Each client gets a transport of its own, but all of them report into the same bodyBytes.
        services.createServiceClient = [&](const std::string& endpoint, const std::string& key) {
            return CreateServiceClient(endpoint, key,
                                       std::make_unique<BenchTransport>(count, &bodyBytes),
                                       std::chrono::seconds(100), environment);
        };
        services.configureCodex = [&](const std::string& endpoint, const std::string& key,
                                      const ModelList& models, const QuorvantaModel& chosen) {
            ConfigureCodexAsync(endpoint, key, models, chosen, environment,
                                [] { return std::string("/opt/quorvanta/quorvanta-setup"); });
        };
        exitCode = Main({"--endpoint", "https://api.quorvanta.example"}, services);
        // Copied out here because the console ends with this block.
        consoleBytes = console.WrittenBytes;
    }
    // The clock is read after the block has closed, so tearing down the services is part of the
    // time.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t peakHeap = heap_counter::peakBytes.load() - heapBefore;

    // With an error code, file_size returns the largest value instead of throwing, so the folder
    // is still removed before the failure is reported. The size has to be taken before remove_all
    // deletes the file.
    std::error_code error;
    const std::uintmax_t catalogBytes =
        std::filesystem::file_size(codexHome + "/quorvanta-models-cache.json", error);
    std::filesystem::remove_all(folder, error);
    if (exitCode != 0 || catalogBytes == static_cast<std::uintmax_t>(-1)) {
        std::fprintf(stderr, "the run failed (exit code %d)\n", exitCode);
        return 1;
    }

    // On Linux ru_maxrss is in KiB, hence the factor 1024. It is the highest value since the
    // process started, not just during the run, so no baseline is taken off.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const std::size_t peakRss = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
    // Both ratios are relative to this sum: a body of 60 MiB, a catalog of 40 MiB and a peak of
    // 250 MiB print 2.50.
    const std::size_t base = bodyBytes + static_cast<std::size_t>(catalogBytes);
    std::printf("models               %d\n", count);
    std::printf("body                 %10.1f MiB\n", MiB(bodyBytes));
    std::printf("catalog              %10.1f MiB\n", MiB(catalogBytes));
    std::printf("console output       %10.1f MiB\n", MiB(consoleBytes));
    std::printf("peak heap            %10.1f MiB  %5.2f x (body + catalog)\n", MiB(peakHeap),
                static_cast<double>(peakHeap) / static_cast<double>(base));
    std::printf("peak resident set    %10.1f MiB  %5.2f x (body + catalog)\n", MiB(peakRss),
                static_cast<double>(peakRss) / static_cast<double>(base));
    std::printf("time                 %10.2f s\n", seconds);
    return 0;
}
