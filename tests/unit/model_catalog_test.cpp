#include <memory>
#include <string>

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
    EXPECT_EQ(RenderJson(BuildModelCatalog(models)),
              testing::ReadFileBytes(testing::TestDataPath("codex_catalog_small.json")));
}

TEST(ModelCatalog, EmptyListGivesEmptyArray) {
    EXPECT_EQ(RenderJson(BuildModelCatalog({})), "{\r\n  \"models\": []\r\n}");
}

TEST(ModelCatalog, AbsentEntryFails) {
    const ModelList models = {Model("a", std::nullopt, std::nullopt), nullptr};
    EXPECT_THROW(BuildModelCatalog(models), InvalidArgumentFailure);
}

}  // namespace
}  // namespace quorvanta
