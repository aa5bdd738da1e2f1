#include "toolconfig/model_catalog.hpp"

#include <string>

#include "common/failure.hpp"
#include "toolconfig/json_text.hpp"

namespace quorvanta {

namespace {

JsonValue TextOrNull(const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue(nullptr);
}

JsonObject ReasoningLevel(const char* effort, const char* description) {
    JsonObject level;
    level.Set("effort", effort);
    level.Set("description", description);
    return level;
}

JsonArray InputModalities(const QuorvantaModel& model) {
    if (!model.Quorvanta || !model.Quorvanta->InputModalities) {
        return JsonArray{JsonValue("text")};
    }
    // Codex refuses the whole catalog for a null modality, so absent elements are left out.
    JsonArray modalities;
    for (const std::optional<std::string>& modality : *model.Quorvanta->InputModalities) {
        if (modality)
            modalities.Append(JsonValue(*modality));
    }
    return modalities;
}

}  // namespace

JsonObject BuildCatalogEntry(const QuorvantaModel& model, std::int32_t position) {
    JsonObject entry;
    entry.Set("slug", TextOrNull(model.Id));
    entry.Set("display_name", TextOrNull(DisplayNameOf(model)));
    entry.Set("default_reasoning_level", "medium");
    entry.Set("supported_reasoning_levels",
              JsonArray{ReasoningLevel("low", "Fast"), ReasoningLevel("medium", "Balanced"),
                        ReasoningLevel("high", "Deep"), ReasoningLevel("xhigh", "Maximum")});
    entry.Set("shell_type", "shell_command");
    entry.Set("visibility", "list");
    entry.Set("supported_in_api", true);
    entry.Set("priority", static_cast<std::int64_t>(position) + 1);
    entry.Set("supports_reasoning_summaries", true);
    entry.Set("default_reasoning_summary", "auto");
    entry.Set("supports_parallel_tool_calls", true);
    entry.Set("input_modalities", InputModalities(model));
    // Current Codex releases refuse to start on a catalog entry without these members;
    // older ones ignore them.
    entry.Set("base_instructions", "");
    entry.Set("support_verbosity", false);
    // Tokens, as for Codex's own models: its shell tool tells the model it gets 10,000 tokens
    // of output, and a limit in bytes would cut that output to a fraction of it.
    JsonObject truncation;
    truncation.Set("mode", "tokens");
    truncation.Set("limit", 10000);
    entry.Set("truncation_policy", std::move(truncation));
    entry.Set("experimental_supported_tools", JsonArray());
    return entry;
}

std::string RenderModelCatalog(const ModelList& models) {
    // The layout RenderJson gives {"models": [...]}, the entries at the array's level.
    std::string text = "{\r\n  \"models\": [";
    bool any = false;
    for (std::size_t index = 0; index < models.size(); ++index) {
        if (!models[index]) {
            throw InvalidArgumentFailure("The model list holds an absent entry at position " +
                                         std::to_string(index + 1) + ".");
        }
        // Codex refuses the whole catalog, and so will not start, for an entry whose slug is
        // null; a model without an id cannot be named there anyway.
        if (!models[index]->Id)
            continue;
        text += any ? ",\r\n    " : "\r\n    ";
        AppendJson(text, BuildCatalogEntry(*models[index], static_cast<std::int32_t>(index)), 2);
        any = true;
    }
    text += any ? "\r\n  ]\r\n}" : "]\r\n}";
    return text;
}

}  // namespace quorvanta
