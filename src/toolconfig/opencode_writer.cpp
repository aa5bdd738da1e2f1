/*
 * Enters the service's models into OpenCode's configuration and its key into OpenCode's credential
 * file. The folders come from the environment, the provider entries from the model list, and the
 * last step merges both into what the two files already hold. A provider is touched only when at
 * least one model matches it, and the same providers then get the key. Both files are read before
 * either is written, so one that cannot be parsed stops the run with both unchanged.
 */
#include "toolconfig/opencode_writer.hpp"

#include <vector>

#include "common/failure.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "text/utf.hpp"
#include "toolconfig/file_utilities.hpp"
#include "toolconfig/json_text.hpp"
#include "toolconfig/paths.hpp"

namespace quorvanta {

namespace {

// OpenCode keeps "auth.json" owner-only itself on Linux, since it holds the key; Windows
// leaves it as an ordinary file.
#ifdef _WIN32
constexpr bool kProtectCredentialStore = false;
#else
constexpr bool kProtectCredentialStore = true;
#endif

// An absent list means text only, whereas a list that is present but empty, or holds only absent
// elements, gives an empty array.
JsonArray ModalityArray(const std::optional<TextList>& modalities) {
    JsonArray array;
    if (!modalities) {
        array.Append("text");
        return array;
    }
    // OpenCode refuses its whole configuration for a null modality, so absent elements are
    // left out.
    for (const auto& modality : *modalities) {
        if (modality)
            array.Append(JsonValue(*modality));
    }
    return array;
}

JsonObject ModelMember(const QuorvantaModel& model) {
    // Dereferenced without a test: the models passed in have been accepted by
    // MatchesOpenCodeProvider, which requires the metadata to be present.
    const QuorvantaMetadata& metadata = *model.Quorvanta;
    const auto& name = DisplayNameOf(model);
    JsonObject modalities;
    modalities.Set("input", ModalityArray(metadata.InputModalities));
    modalities.Set("output", ModalityArray(metadata.OutputModalities));
    JsonObject member;
    // Likewise for "name": null; without the member OpenCode shows the model's key.
    if (name)
        member.Set("name", JsonValue(*name));
    member.Set("modalities", std::move(modalities));
    return member;
}

}  // namespace

namespace {

// The home folder as OpenCode sees it: on Windows "USERPROFILE" comes first there.
std::string OpenCodeHome(const Environment& env) {
#ifdef _WIN32
    if (std::optional<std::string> profile = env.Get("USERPROFILE"); profile && !profile->empty()) {
        return *profile;
    }
#endif
    return GetKnownFolder(KnownFolder::Profile, env);
}

// OpenCode finds its files by the XDG rules on every platform, Windows included: a set,
// non-empty variable, else a folder under the user's profile. Files in the roaming or local
// application-data folders would never be read by it.
std::string OpenCodeBaseFolder(const Environment& env, std::string_view variable,
                               std::initializer_list<const char*> underProfile) {
    // A set variable replaces the whole path below the profile, not just the profile. An empty one
    // counts as unset.
    if (std::optional<std::string> folder = env.Get(variable); folder && !folder->empty()) {
        return *folder;
    }
    std::string folder = OpenCodeHome(env);
    for (const char* part : underProfile) {
        folder = JoinPath(folder, part);
    }
    return folder;
}

}  // namespace

std::string GetOpenCodeConfigDirectory(const Environment& env) {
    return JoinPath(OpenCodeBaseFolder(env, "XDG_CONFIG_HOME", {".config"}), "opencode");
}

std::string GetOpenCodeConfigDirectory() {
    return GetOpenCodeConfigDirectory(SystemEnvironment());
}

// On Linux, XDG_DATA_HOME=/data gives /data/opencode; without it a profile of /home/u gives
// /home/u/.local/share/opencode.
std::string GetOpenCodeDataDirectory(const Environment& env) {
    return JoinPath(OpenCodeBaseFolder(env, "XDG_DATA_HOME", {".local", "share"}), "opencode");
}

std::string GetOpenCodeDataDirectory() {
    return GetOpenCodeDataDirectory(SystemEnvironment());
}

// The provider must match exactly. A model with a missing or blank OpenCode id is turned down too,
// because that id becomes its key in the provider's "models" object.
bool MatchesOpenCodeProvider(const QuorvantaModel& model, std::string_view providerId) {
    if (!model.Quorvanta || !model.Quorvanta->OpenCodeProviderId ||
        *model.Quorvanta->OpenCodeProviderId != providerId) {
        return false;
    }
    const auto& modelId = model.Quorvanta->OpenCodeModelId;
    return modelId && !text::IsBlank(*modelId);
}

std::optional<JsonObject> CreateOpenCodeProvider(std::string_view providerId,
                                                 const std::string& endpoint,
                                                 const ModelList& models) {
    std::vector<const QuorvantaModel*> selected;
    for (std::size_t i = 0; i < models.size(); ++i) {
        // The limit counts matching models, not list entries, and is tested before the entry is
        // looked at. Once it is reached, the rest of the list is ignored, absent entries included.
        if (selected.size() == kOpenCodeMaxModelsPerProvider) {
            break;
        }
        if (!models[i]) {
            throw InvalidOperationFailure("Entry " + std::to_string(i + 1) +
                                          " of the model list is null and names no model.");
        }
        if (MatchesOpenCodeProvider(*models[i], providerId)) {
            // These are borrowed pointers, valid because the caller's list outlives this call.
            selected.push_back(models[i].get());
        }
    }
    if (selected.empty()) {
        // No value, as opposed to an entry without models, tells the caller to leave whatever the
        // file holds for this provider as it is.
        return std::nullopt;
    }

    JsonObject modelMembers;
    for (const QuorvantaModel* model : selected) {
        // When two models share an OpenCode id, the later one replaces the earlier one's value but
        // keeps its position.
        modelMembers.Set(*model->Quorvanta->OpenCodeModelId, ModelMember(*model));
    }
    JsonObject options;
    options.Set("baseURL", endpoint + "/v1");

    JsonObject entry;
    // OpenCode refuses a configuration whose "npm" is null; without the member it uses its
    // OpenAI-compatible default.
    if (const auto& npm = selected.front()->Quorvanta->OpenCodeNpm) {
        // The member belongs to the provider as a whole, so the first selected model in list order
        // decides it for the others.
        entry.Set("npm", *npm);
    }
    entry.Set("name", "Quorvanta");
    entry.Set("options", std::move(options));
    entry.Set("models", std::move(modelMembers));
    return entry;
}

void ConfigureOpenCodeAsync(const std::string& endpoint, const std::string& key,
                            const ModelList& models, const OpenCodeFolders& folders) {
    const std::string preferredConfig = JoinPath(folders.Config, "opencode.jsonc");
    // The ".jsonc" file wins when it exists. Otherwise ".json" is used whether or not it exists,
    // since a missing file reads as an empty object and is created by the write.
    const std::string configPath = files::FileExists(preferredConfig)
                                       ? preferredConfig
                                       : JoinPath(folders.Config, "opencode.json");
    const std::string authPath = JoinPath(folders.Data, "auth.json");

    JsonObject config = ReadJsonObjectAsync(configPath);

    // A "provider" that is missing or not an object becomes an empty object; an existing one is
    // extended in place, so other providers survive. The reference points into the configuration
    // and would dangle if a member were added to its top level afterwards, so the loop adds only
    // below it.
    JsonValue* present = config.Find("provider");
    JsonObject& providers = present && present->IsObject()
                                ? present->AsObject()
                                : config.Set("provider", JsonObject()).AsObject();

    // Remembers which providers received an entry, so that no key is stored for one the
    // configuration was not given.
    std::vector<std::string_view> configured;
    for (std::string_view providerId : kOpenCodeProviderIds) {
        if (auto entry = CreateOpenCodeProvider(providerId, endpoint, models)) {
            providers.Set(providerId, std::move(*entry));
            configured.push_back(providerId);
        }
    }

    JsonObject credentials = ReadJsonObjectAsync(authPath);
    for (std::string_view providerId : configured) {
        JsonObject credential;
        credential.Set("type", "api");
        credential.Set("key", key);
        // Replaces the provider's earlier credential as a whole, while credentials of other
        // providers keep their values and places.
        credentials.Set(providerId, std::move(credential));
    }

    AtomicWriteAsync(configPath, RenderJson(config), false);
    AtomicWriteAsync(authPath, RenderJson(credentials), kProtectCredentialStore);
}

void ConfigureOpenCodeAsync(const std::string& endpoint, const std::string& key,
                            const ModelList& models, const Environment& env) {
    ConfigureOpenCodeAsync(
        endpoint, key, models,
        OpenCodeFolders{GetOpenCodeConfigDirectory(env), GetOpenCodeDataDirectory(env)});
}

void ConfigureOpenCodeAsync(const std::string& endpoint, const std::string& key,
                            const ModelList& models) {
    ConfigureOpenCodeAsync(endpoint, key, models, SystemEnvironment());
}

}  // namespace quorvanta
