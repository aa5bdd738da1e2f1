#pragma once

#include <string>

#include "setup/models.hpp"

namespace quorvanta {

// Writes the Quorvanta provider entries into OpenCode's configuration and their keys into
// its credential store. Prints and logs nothing; every failure is thrown.
void ConfigureOpenCodeAsync(const std::string& endpoint, const std::string& key,
                            const ModelList& models);

}  // namespace quorvanta
