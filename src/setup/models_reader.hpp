#pragma once

#include <optional>
#include <string_view>

#include "common/models.hpp"

namespace quorvanta {

// Reads the body of "v1/models" by the program's strict rules. nullopt for the JSON
// literal null; fails with ReadingFailure naming the fault, the member path from the top
// (for example $.data[3].context_window), the line and the byte position in the line.
std::optional<ModelsResponse> ReadModelsResponse(std::string_view body);

}  // namespace quorvanta
