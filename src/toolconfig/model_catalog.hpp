#pragma once

#include <cstdint>

#include "common/models.hpp"
#include "toolconfig/json_document.hpp"

// The model catalog Codex reads ("model_catalog_json"): one entry per model of the service.
namespace quorvanta {

// The entry of one model; position counts from 0 and gives "priority" position + 1.
JsonObject BuildCatalogEntry(const QuorvantaModel& model, std::int32_t position);

// {"models": [the entries of every model, in list order]}. An absent entry in the list is
// an InvalidArgumentFailure.
JsonObject BuildModelCatalog(const ModelList& models);

}  // namespace quorvanta
