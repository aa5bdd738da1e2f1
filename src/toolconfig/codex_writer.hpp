#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/models.hpp"
#include "platform/environment.hpp"

namespace quorvanta {

// Writes the credential file, the managed blocks of "config.toml" and the model catalog
// into the Codex home. Prints and logs nothing; every failure is thrown.
void ConfigureCodexAsync(const std::string& endpoint, const std::string& key,
                         const ModelList& models, const QuorvantaModel& chosen);

// Yields the full path of the running setup executable (empty when the system has none).
using ExecutablePathProvider = std::function<std::string()>;

// The same with the environment (CODEX_HOME, the profile folder) and the executable's path
// given by the caller.
void ConfigureCodexAsync(const std::string& endpoint, const std::string& key,
                         const ModelList& models, const QuorvantaModel& chosen,
                         const Environment& environment,
                         const ExecutablePathProvider& executablePath);

// CODEX_HOME when it is set, whatever its value (empty included); else the profile folder
// joined with ".codex".
std::string GetCodexHomeDirectory(const Environment& environment);

// The value as a TOML basic string, quotes included: backslashes doubled, then double
// quotes escaped; nothing else is touched.
std::string TomlString(std::string_view value);

}  // namespace quorvanta
