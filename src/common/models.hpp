#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvanta {

// An absent list entry (JSON null) differs from an empty text or list, so every entry is
// optional.
using TextList = std::vector<std::optional<std::string>>;

struct QuorvantaMetadata {
    std::optional<std::string> OpenCodeProviderId;
    std::optional<std::string> OpenCodeNpm;
    std::optional<std::string> OpenCodeModelId;
    std::optional<TextList> InputModalities;
    std::optional<TextList> OutputModalities;
};

struct QuorvantaModel {
    std::optional<std::string> Id = std::string();
    std::optional<std::string> DisplayName;
    std::optional<std::int32_t> ContextWindow;
    std::optional<std::int32_t> MaxInputTokens;
    std::optional<std::int32_t> MaxOutputTokens;
    std::optional<QuorvantaMetadata> Quorvanta;
};

// One shared object per JSON object; a null pointer is an absent entry ("data": [null]).
using ModelList = std::vector<std::shared_ptr<const QuorvantaModel>>;

struct ModelsResponse {
    std::optional<ModelList> Data = ModelList();
};

// DisplayName unless absent (an empty one is used), else Id; absent when both are.
inline const std::optional<std::string>& DisplayNameOf(const QuorvantaModel& model) {
    return model.DisplayName ? model.DisplayName : model.Id;
}

}  // namespace quorvanta
