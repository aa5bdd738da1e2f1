#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/models.hpp"
#include "platform/environment.hpp"
#include "toolconfig/json_document.hpp"

namespace quorvanta {

// Provider ids the writer owns, in the order their entries are written.
inline constexpr std::string_view kOpenCodeProviderIds[] = {"quorvanta", "quorvanta-oaic",
                                                            "quorvanta-anth"};
inline constexpr std::size_t kOpenCodeMaxModelsPerProvider = 12;

// The two folders of OpenCode: its configuration and its data (credential store).
struct OpenCodeFolders {
    std::string Config;
    std::string Data;
};

// Writes the Quorvanta provider entries into OpenCode's configuration and their keys into
// its credential store. Prints and logs nothing; every failure is thrown.
void ConfigureOpenCodeAsync(const std::string& endpoint, const std::string& key,
                            const ModelList& models);
void ConfigureOpenCodeAsync(const std::string& endpoint, const std::string& key,
                            const ModelList& models, const Environment& env);
void ConfigureOpenCodeAsync(const std::string& endpoint, const std::string& key,
                            const ModelList& models, const OpenCodeFolders& folders);

// Where OpenCode looks, + "opencode": $XDG_CONFIG_HOME, else the user profile's ".config",
// for the configuration; $XDG_DATA_HOME, else the profile's ".local/share", for the data.
// Nothing is created or tested.
std::string GetOpenCodeConfigDirectory();
std::string GetOpenCodeConfigDirectory(const Environment& env);
std::string GetOpenCodeDataDirectory();
std::string GetOpenCodeDataDirectory(const Environment& env);

// The provider entry for the first 12 models that belong to the provider, or nothing when
// none does. Fails when the walk reaches an absent entry of the list.
std::optional<JsonObject> CreateOpenCodeProvider(std::string_view providerId,
                                                 const std::string& endpoint,
                                                 const ModelList& models);

// The model names exactly this provider id and an OpenCode model id that is not blank.
bool MatchesOpenCodeProvider(const QuorvantaModel& model, std::string_view providerId);

}  // namespace quorvanta
