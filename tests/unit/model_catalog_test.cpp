#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/failure.hpp"
#include "support/test_support.hpp"
#include "toolconfig/json_text.hpp"
#include "toolconfig/model_catalog.hpp"

namespace quorvanta {
namespace {

std::shared_ptr<const QuorvantaModel> Model(std::optional<std::string> id,
                                            std::optional<std::string> displayName,
                                            std::optional<QuorvantaMetadata> metadata) {
    auto model = std::make_shared<QuorvantaModel>();
    model->Id = std::move(id);
    model->DisplayName = std::move(displayName);
    model->Quorvanta = std::move(metadata);
    model->ContextWindow = 128000;  // never part of the catalog
    return model;
}

QuorvantaMetadata WithInputModalities(std::optional<TextList> modalities) {
    QuorvantaMetadata metadata;
    metadata.InputModalities = std::move(modalities);
    metadata.OutputModalities = TextList{"audio"};
    metadata.OpenCodeModelId = "oc";
    return metadata;
}

TEST(ModelCatalog, DocumentMatchesFixture) {
    const ModelList models = {
        // No display name, no metadata.
        Model("alpha", std::nullopt, std::nullopt),
        // Empty display name, empty modality list.
        Model("beta", "", WithInputModalities(TextList{})),
        // A repeated id, a name that needs escaping, metadata without a modality list.
        Model("alpha", "Alpha \"2\" <\xc3\xa9>", WithInputModalities(std::nullopt)),
        // An id that was null: Codex refuses a catalog with a null slug, so it is left out
        // and the models after it keep the priority of their place in the list.
        Model(std::nullopt, "Nameless", std::nullopt),
        // A modality list with an absent element, which Codex would refuse too.
        Model("delta", std::nullopt, WithInputModalities(TextList{"image", std::nullopt, "text"})),
    };
    EXPECT_EQ(RenderModelCatalog(models),
              testing::ReadFileBytes(testing::TestDataPath("codex_catalog_small.json")));
}

TEST(ModelCatalog, NoEntryGivesEmptyArray) {
    // No model, or only models without an id, which are left out.
    const std::vector<ModelList> lists = {
        {},
        {Model(std::nullopt, "Nameless", std::nullopt),
         Model(std::nullopt, std::nullopt, std::nullopt)},
    };
    for (const ModelList& models : lists) {
        EXPECT_EQ(RenderModelCatalog(models), "{\r\n  \"models\": []\r\n}") << models.size();
    }
}

TEST(ModelCatalog, TextIsTheDocumentsText) {
    // Entry by entry, the text is that of the whole document in the JSON output format, also
    // when the first model is left out.
    ModelList models = {Model(std::nullopt, "Nameless", std::nullopt)};
    JsonArray entries;
    const char* const ids[] = {"m1", "m2", "m3"};
    for (int i = 1; i <= 3; ++i) {
        models.push_back(
            Model(ids[i - 1], std::nullopt, WithInputModalities(TextList{"text", "image"})));
        entries.Append(BuildCatalogEntry(*models.back(), i));
        JsonObject document;
        document.Set("models", entries);
        EXPECT_EQ(RenderModelCatalog(models), RenderJson(document)) << models.size();
    }
}

TEST(ModelCatalog, AbsentEntryFails) {
    const ModelList models = {Model("a", std::nullopt, std::nullopt), nullptr};
    EXPECT_THROW(RenderModelCatalog(models), InvalidArgumentFailure);
}

}  // namespace
}  // namespace quorvanta
