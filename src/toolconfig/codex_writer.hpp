#pragma once

#include <string>

#include "setup/models.hpp"

namespace quorvanta {

// Writes the credential file, the managed blocks of "config.toml" and the model catalog
// into the Codex home. Prints and logs nothing; every failure is thrown.
void ConfigureCodexAsync(const std::string& endpoint, const std::string& key,
                         const ModelList& models, const QuorvantaModel& chosen);

}  // namespace quorvanta
