#include "toolconfig/codex_writer.hpp"

#include "common/failure.hpp"
#include "platform/executable_path.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "text/utf.hpp"
#include "toolconfig/codex_config_cleaning.hpp"
#include "toolconfig/file_utilities.hpp"
#include "toolconfig/model_catalog.hpp"
#include "toolconfig/paths.hpp"

namespace quorvanta {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Lines inside a managed block are joined by LF alone; no line break after the last.
std::string JoinBlockLines(std::initializer_list<std::string> lines) {
    std::string block;
    for (const std::string& line : lines) {
        // An empty entry after the first still gets its separator, which is how the "" in
        // ProviderBlock becomes a blank line.
        if (!block.empty()) {
            block += '\n';
        }
        block += line;
    }
    return block;
}

std::string RootBlock(const std::string& modelId, const std::string& catalogPath) {
    return JoinBlockLines({
        MarkerStart("ROOT"),
        "model = " + TomlString(modelId),
        "model_provider = \"quorvanta\"",
        "model_reasoning_effort = \"medium\"",
        "model_catalog_json = " + TomlString(catalogPath),
        std::string(MarkerEnd()),
    });
}

std::string ProviderBlock(const std::string& endpoint, const ExecutablePathProvider& executablePath,
                          const std::string& credentialPath) {
    const std::string baseUrl = TomlString(endpoint + "/v1");
    const std::string executable = executablePath();
    if (executable.empty()) {
        throw InvalidOperationFailure("Could not determine the setup executable path.");
    }
    const std::string command = TomlString(executable);
    const std::string credential = TomlString(credentialPath);
    return JoinBlockLines({
        MarkerStart("PROVIDER"),
        "[model_providers.quorvanta]",
        "name = \"Quorvanta\"",
        "base_url = " + baseUrl,
        "wire_api = \"responses\"",
        "",
        "[model_providers.quorvanta.auth]",
        "command = " + command,
        "args = [\"--print-codex-key\", \"--credential\", " + credential + "]",
        std::string(MarkerEnd()),
    });
}

// A missing file counts as empty, so a first run takes the same path as later ones. Decoding also
// drops a byte-order mark, which would otherwise land in the middle of the new text.
std::string ReadEarlierConfig(const std::string& path) {
    if (!files::FileExists(path)) {
        return "";
    }
    return text::DecodeTextWithBom(files::ReadAllBytes(path));
}

}  // namespace

// Backslashes must be doubled because TOML reads them as escapes: C:\a becomes "C:\\a". Going byte
// by byte is fine for UTF-8, as no byte of a multi-byte character equals a backslash or a quote.
std::string TomlString(std::string_view value) {
    std::string escaped = "\"";
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else {
            escaped += c;
        }
    }
    escaped += '"';
    return escaped;
}

std::string GetCodexHomeDirectory(const Environment& environment) {
    if (std::optional<std::string> home = environment.Get("CODEX_HOME")) {
        return *home;
    }
    return JoinPath(GetKnownFolder(KnownFolder::Profile, environment), ".codex");
}

void ConfigureCodexAsync(const std::string& endpoint, const std::string& key,
                         const ModelList& models, const QuorvantaModel& chosen,
                         const Environment& environment,
                         const ExecutablePathProvider& executablePath) {
    const std::string home = GetCodexHomeDirectory(environment);
    const std::string credentialPath = JoinPath(home, "quorvanta-credentials");
    const std::string configPath = JoinPath(home, "config.toml");
    const std::string catalogPath = JoinPath(home, "quorvanta-models-cache.json");

    AtomicWriteAsync(credentialPath, key, true);

    if (!chosen.Id) {
        throw InvalidArgumentFailure(
            "The chosen Codex model has no id, so Codex cannot be given a default model.");
    }
    const std::string rootBlock = RootBlock(*chosen.Id, catalogPath);
    const std::string providerBlock = ProviderBlock(endpoint, executablePath, credentialPath);

    const std::string cleaned = RemoveLegacyQuorvantaSettings(ReadEarlierConfig(configPath));
    const std::string_view earlier = text::TrimWhiteSpace(cleaned);

    std::string config = rootBlock;
    config += kCrLf;
    config += kCrLf;
    config += earlier;
    config += kCrLf;
    config += kCrLf;
    config += providerBlock;
    config += kCrLf;

    ValidateToml(config);
    AtomicWriteAsync(configPath, config, false);

    AtomicWriteAsync(catalogPath, RenderModelCatalog(models), false);
}

// Supplies the real environment and executable path; the longer overload takes both as arguments
// so that a caller can substitute them.
void ConfigureCodexAsync(const std::string& endpoint, const std::string& key,
                         const ModelList& models, const QuorvantaModel& chosen) {
    ConfigureCodexAsync(endpoint, key, models, chosen, SystemEnvironment(), GetExecutablePath);
}

}  // namespace quorvanta
