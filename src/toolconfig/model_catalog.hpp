#pragma once

#include <cstdint>
#include <string>

#include "common/models.hpp"
#include "toolconfig/json_document.hpp"

// The model catalog Codex reads ("model_catalog_json"): one entry per model of the service.
namespace quorvanta {

// The entry of one model; position counts from 0 and gives "priority" position + 1.
JsonObject BuildCatalogEntry(const QuorvantaModel& model, std::int32_t position);

// The text of {"models": [the entries of every model, in list order]} in the JSON output
// format. Each entry is rendered as soon as it is built and then let go: with many models
// the whole document would be several times the size of its text. An absent entry in the
// list is an InvalidArgumentFailure.
std::string RenderModelCatalog(const ModelList& models);

}  // namespace quorvanta
