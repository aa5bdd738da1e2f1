/*
 * Runs ConfigureOpenCodeAsync against real files in a scratch folder and compares the results byte
 * for byte. Cases() builds a table whose rows hold the models, the files to create first, the
 * files expected afterwards, the paths that must not exist and the failure text, if any;
 * TableOfCases plays each row in a folder of its own. Model() turns a few named fields into shared
 * model objects, while TextModel, kSimpleEntry and kKeyJson supply recurring pieces of expected
 * JSON. Two further tests cover what one row cannot: backups across two runs, and how far
 * CreateOpenCodeProvider reads the model list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/failure.hpp"
#include "support/test_support.hpp"
#include "toolconfig/file_utilities.hpp"
#include "toolconfig/opencode_writer.hpp"
#include "toolconfig/paths.hpp"

namespace quorvanta {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchFolder;

using ModelPtr = std::shared_ptr<const QuorvantaModel>;

// Lets a case name just the fields it cares about through designated initializers, which must
// follow this declaration order. Omitted fields stay absent, except Id, which defaults to
// "model-id"; a case about a model without an id has to pass std::nullopt.
struct ModelFields {
    std::optional<std::string> Id = std::string("model-id");
    std::optional<std::string> DisplayName = std::nullopt;
    std::optional<std::string> ProviderId = std::nullopt;
    std::optional<std::string> ModelId = std::nullopt;
    std::optional<std::string> Npm = std::nullopt;
    std::optional<TextList> Input = std::nullopt;
    std::optional<TextList> Output = std::nullopt;
    // When set, the model gets no metadata object at all, which is a different input from metadata
    // whose fields are all absent.
    bool NoMetadata = false;
};

ModelPtr Model(const ModelFields& fields) {
    auto model = std::make_shared<QuorvantaModel>();
    model->Id = fields.Id;
    model->DisplayName = fields.DisplayName;
    model->ContextWindow = 200000;
    if (!fields.NoMetadata) {
        // The order here is provider, npm, model id, unlike the order in ModelFields. All three
        // come from the same optional string type, so swapping two of them would still compile and
        // quietly change what the cases test.
        model->Quorvanta =
            QuorvantaMetadata{fields.ProviderId, fields.Npm, fields.ModelId, fields.Input, fields.Output};
    }
    return model;
}

// Expected texts are written with LF here; the files have CRLF.
using testing::Crlf;

// Expected member of a model with the default modalities.
std::string TextModel(const std::string& indent, const std::string& id, const std::string& name) {
    // The text ends at the closing brace without comma or line break, so the caller places those
    // between members. The indent is that of the model's own key and deeper levels add two spaces:
    // with eight, "name" starts at column ten and "text" at fourteen. The id and name are pasted
    // in unescaped, so they must not need JSON escaping.
    return indent + "\"" + id + "\": {\n" + indent + "  \"name\": \"" + name + "\",\n" + indent +
           "  \"modalities\": {\n" + indent + "    \"input\": [\n" + indent + "      \"text\"\n" +
           indent + "    ],\n" + indent + "    \"output\": [\n" + indent + "      \"text\"\n" +
           indent + "    ]\n" + indent + "  }\n" + indent + "}";
}

constexpr const char* kKey = "sk-Q+1/\"\xC3\xA9";
constexpr const char* kKeyJson = "sk-Q\\u002B1/\\u0022\\u00E9";

// Used for both the files created before a run and those compared after it. A folder makes sense
// in the first role alone, because the comparison dereferences Content.
struct FileSpec {
    std::string Path;                    // under the scratch folder
    std::optional<std::string> Content;  // none: a folder
};

// An empty Failure means the run must succeed; otherwise the whole message must match. After and
// Absent are checked in both situations, and a path listed in neither is not compared, so a row
// has to list each file whose state matters to it.
struct WriterCase {
    const char* Name = "";
    ModelList Models = {};
    std::vector<FileSpec> Before = {};
    std::vector<FileSpec> After = {};  // exact bytes afterwards
    std::vector<std::string> Absent = {};
    std::string Failure = {};  // "{auth}" stands for the credential store's path
    std::string Endpoint = "https://api.example";
};

// The first line carries no indent because the caller splices this in after its own four spaces,
// and the end has no comma or line break. It fits the default Endpoint, to which the writer adds
// "/v1", and a single model "q1" named "Q One".
const std::string kSimpleEntry = R"("quorvanta": {
      "name": "Quorvanta",
      "options": {
        "baseURL": "https://api.example/v1"
      },
      "models": {
)" + TextModel("        ", "q1", "Q One") +
                                 R"(
      }
    })";

std::vector<WriterCase> Cases() {
    std::vector<WriterCase> cases;

    // Three ways to select nothing: no metadata, a foreign provider, and the right provider
    // without a model id. The configuration still gains an empty provider object and the
    // credential store becomes "{}". No backups appear since there was no earlier file to keep.
    cases.push_back({
        .Name = "no model names a provider: both files still written",
        .Models = {Model({.NoMetadata = true}), Model({.ProviderId = "other", .ModelId = "m"}),
                   Model({.ProviderId = "quorvanta"})},
        .After = {{"config/opencode.json", Crlf("{\n  \"provider\": {}\n}")},
                  {"data/auth.json", "{}"}},
        .Absent = {"config/opencode.json.bak", "data/auth.json.bak"},
    });

    // The first model listed belongs to quorvanta-anth, yet quorvanta is written first. Its entry
    // has no npm member because q1, its first model, has none; the value on q2 is not used. The
    // row also separates absent from empty: q1 has no display name and falls back to its id
    // "q1-id", while q2 keeps its empty name. An empty output list stays empty, an absent one
    // becomes "text", and a null list element is dropped.
    cases.push_back({
        .Name = "new ids follow the id order; npm from the first selected model only",
        .Models =
            {Model({.DisplayName = "Claude X",
                    .ProviderId = "quorvanta-anth",
                    .ModelId = "claude-x",
                    .Npm = "@ai-sdk/anthropic",
                    .Input = TextList{"text", "image"}}),
             Model(
                 {.Id = "q1-id", .ProviderId = "quorvanta", .ModelId = "q1", .Output = TextList{}}),
             Model({.DisplayName = "",
                    .ProviderId = "quorvanta",
                    .ModelId = "q2",
                    .Npm = "@ai-sdk/openai-compatible",
                    .Input = TextList{"text", std::nullopt}})},
        .Before = {{"config/opencode.json", "{\"theme\": \"dark\"}"}},
        .After = {{"config/opencode.json", Crlf(R"({
  "theme": "dark",
  "provider": {
    "quorvanta": {
      "name": "Quorvanta",
      "options": {
        "baseURL": "https://api.example/v1"
      },
      "models": {
        "q1": {
          "name": "q1-id",
          "modalities": {
            "input": [
              "text"
            ],
            "output": []
          }
        },
        "q2": {
          "name": "",
          "modalities": {
            "input": [
              "text"
            ],
            "output": [
              "text"
            ]
          }
        }
      }
    },
    "quorvanta-anth": {
      "npm": "@ai-sdk/anthropic",
      "name": "Quorvanta",
      "options": {
        "baseURL": "https://api.example/v1"
      },
      "models": {
        "claude-x": {
          "name": "Claude X",
          "modalities": {
            "input": [
              "text",
              "image"
            ],
            "output": [
              "text"
            ]
          }
        }
      }
    }
  }
})")},
                  {"data/auth.json", Crlf(std::string(R"({
  "quorvanta": {
    "type": "api",
    "key": ")") + kKeyJson + R"("
  },
  "quorvanta-anth": {
    "type": "api",
    "key": ")" + kKeyJson + R"("
  }
})")}},
        .Absent = {"data/auth.json.bak"},
    });

    // Provider ids must match exactly, so other casing or a leading blank disqualifies a model.
    // Model ids that are absent, empty or all white space are skipped, including U+3000 and
    // U+00A0, yet "  spaced  " is kept untrimmed. The repeated "dup" holds its first position but
    // takes the later name "Second". Its empty npm is written because it is present on the first
    // selected model. With neither display name nor id, the name member is left out.
    cases.push_back({
        .Name = "provider id and model id rules, repeated ids, empty npm, absent names",
        .Models =
            {Model({.ProviderId = "Quorvanta", .ModelId = "case"}),
             Model({.ProviderId = " quorvanta", .ModelId = "blank-before"}),
             Model({.ProviderId = "quorvanta", .ModelId = ""}),
             Model({.ProviderId = "quorvanta", .ModelId = " \t\r\n"}),
             Model({.ProviderId = "quorvanta", .ModelId = "\xE3\x80\x80\xC2\xA0"}),
             Model({.ProviderId = "quorvanta"}),
             Model(
                 {.DisplayName = "First", .ProviderId = "quorvanta", .ModelId = "dup", .Npm = ""}),
             Model({.Id = std::nullopt, .ProviderId = "quorvanta", .ModelId = "  spaced  "}),
             Model({.DisplayName = "Second",
                    .ProviderId = "quorvanta",
                    .ModelId = "dup",
                    .Npm = "ignored"})},
        .After = {{"config/opencode.json", Crlf(R"({
  "provider": {
    "quorvanta": {
      "npm": "",
      "name": "Quorvanta",
      "options": {
        "baseURL": "https://host:8443/base/path/v1"
      },
      "models": {
)" + TextModel("        ", "dup", "Second") + R"(,
        "  spaced  ": {
          "modalities": {
            "input": [
              "text"
            ],
            "output": [
              "text"
            ]
          }
        }
      }
    }
  }
})")},
                  {"data/auth.json", Crlf(std::string(R"({
  "quorvanta": {
    "type": "api",
    "key": ")") + kKeyJson + R"("
  }
})")}},
        .Endpoint = "https://host:8443/base/path",
    });

    {
        // Fifteen qualify; the repeat of the first id counts toward the twelve.
        WriterCase limit{.Name = "at most twelve models, repeats counted"};
        // This model belongs to another provider and comes first, which shows that the limit of
        // twelve is counted per provider: it takes no place from the quorvanta models that follow.
        limit.Models.push_back(
            Model({.DisplayName = "Other", .ProviderId = "quorvanta-oaic", .ModelId = "o"}));
        std::string members;
        for (int i = 1; i <= 15; ++i) {
            // Gives the second model the first one's id, so the ids run m1, m1, m3, m4 up to m15.
            const std::string id = i == 2 ? "m1" : "m" + std::to_string(i);
            limit.Models.push_back(Model({.DisplayName = "Model " + std::to_string(i),
                                          .ProviderId = "quorvanta",
                                          .ModelId = id}));
            // Mirrors the expected selection: models 1 to 12 are taken, and 2 shares its id with
            // 1, which leaves eleven members, m1 and m3 to m12. Models 13 to 15 fall beyond the
            // limit.
            if (i == 1 || (i >= 3 && i <= 12)) {
                // The separator goes in front of each member but the first, so the text ends
                // without a comma. The entry for m1 carries "Model 2", since the repeat overwrites
                // the name without moving the member.
                members +=
                    (members.empty() ? "" : ",\n") +
                    TextModel("        ", id, i == 1 ? "Model 2" : "Model " + std::to_string(i));
            }
        }
        limit.After = {{"config/opencode.json", Crlf(R"({
  "provider": {
    "quorvanta": {
      "name": "Quorvanta",
      "options": {
        "baseURL": "https://api.example/v1"
      },
      "models": {
)" + members + R"(
      }
    },
    "quorvanta-oaic": {
      "name": "Quorvanta",
      "options": {
        "baseURL": "https://api.example/v1"
      },
      "models": {
)" + TextModel("        ", "o", "Other") + R"(
      }
    }
  }
})")}};
        cases.push_back(limit);
    }

    // Shared by the rows that need exactly one entry to set; it produces the entry in
    // kSimpleEntry.
    const ModelList oneModel = {
        Model({.DisplayName = "Q One", .ProviderId = "quorvanta", .ModelId = "q1"})};

    // The string under "provider" is replaced by an object in the same place, between its
    // neighbours. Comments and the trailing comma are accepted on input but do not survive the
    // rewrite. Inside an untouched member even the repeated "dup" and the spelling 2.50 are
    // preserved, so such values must not pass through a map or a floating-point number.
    cases.push_back({
        .Name = "provider holding a string keeps its position; other members survive",
        .Models = oneModel,
        .Before = {{"config/opencode.json", R"(
// kept by hand
{
  "$schema": "https://opencode.ai/config.json", /* schema */
  "provider": "not an object",
  "model": "quorvanta/q1",
  "keep": {"dup": 1, "dup": 2.50,},
})"}},
        .After = {{"config/opencode.json", Crlf(R"({
  "$schema": "https://opencode.ai/config.json",
  "provider": {
    )" + kSimpleEntry + R"(
  },
  "model": "quorvanta/q1",
  "keep": {
    "dup": 1,
    "dup": 2.50
  }
})")}},
    });

    // The existing quorvanta entry is not merged: its "timeout" and the credential's "extra"
    // disappear. Neighbours keep their content and order, including quorvanta-anth, for which no
    // model was selected. The credential backup must hold the original bytes, with their original
    // layout.
    cases.push_back({
        .Name = "earlier entries: replaced whole in place, unnamed ids left alone",
        .Models = oneModel,
        .Before = {{"config/opencode.json", R"({"provider": {
            "other": {"npm": "x", "dup": 1, "dup": 2},
            "quorvanta": {"name": "Mine", "options": {"baseURL": "old", "timeout": 5}},
            "quorvanta-anth": {"name": "kept"}}})"},
                   {"data/auth.json", R"({"other": {"type": "oauth"},
            "quorvanta": {"type": "api", "key": "old", "extra": true},
            "quorvanta-anth": {"type": "api", "key": "anth-old"}})"}},
        .After = {{"config/opencode.json", Crlf(R"({
  "provider": {
    "other": {
      "npm": "x",
      "dup": 1,
      "dup": 2
    },
    )" + kSimpleEntry + R"(,
    "quorvanta-anth": {
      "name": "kept"
    }
  }
})")},
                  {"data/auth.json", Crlf(std::string(R"({
  "other": {
    "type": "oauth"
  },
  "quorvanta": {
    "type": "api",
    "key": ")") + kKeyJson + R"("
  },
  "quorvanta-anth": {
    "type": "api",
    "key": "anth-old"
  }
})")},
                  {"data/auth.json.bak", R"({"other": {"type": "oauth"},
            "quorvanta": {"type": "api", "key": "old", "extra": true},
            "quorvanta-anth": {"type": "api", "key": "anth-old"}})"}},
    });

    // When both files exist, just the .jsonc one is rewritten and backed up; the .json one keeps
    // its bytes and gets no backup. The comment is lost from the rewritten file but remains in the
    // backup.
    cases.push_back({
        .Name = "opencode.jsonc preferred over opencode.json",
        .Models = {},
        .Before = {{"config/opencode.jsonc", "// comment\n{\"a\": 1,}"},
                   {"config/opencode.json", "{\"b\": 2}"}},
        .After = {{"config/opencode.jsonc", Crlf("{\n  \"a\": 1,\n  \"provider\": {}\n}")},
                  {"config/opencode.jsonc.bak", "// comment\n{\"a\": 1,}"},
                  {"config/opencode.json", "{\"b\": 2}"}},
        .Absent = {"config/opencode.json.bak"},
    });

    // Preference for the .jsonc name depends on it being a file. Checking mere existence would
    // pick the folder here and fail to read it.
    cases.push_back({
        .Name = "a folder named opencode.jsonc is no file",
        .Models = {},
        .Before = {{"config/opencode.jsonc", std::nullopt}},
        .After = {{"config/opencode.json", Crlf("{\n  \"provider\": {}\n}")}},
    });

    // Repeated keys one level down are tolerated as long as nothing has to be set beside them:
    // both pairs come back in order, with just the layout changed. The same configuration text
    // fails once a model is selected, as a later row shows.
    cases.push_back({
        .Name = "repeated provider key with nothing to set is written back",
        .Models = {},
        .Before = {{"config/opencode.json", R"({"provider": {"x": 1, "x": 2}})"},
                   {"data/auth.json", R"({"k": 1, "k": 2})"}},
        .After = {{"config/opencode.json",
                   Crlf("{\n  \"provider\": {\n    \"x\": 1,\n    \"x\": 2\n  }\n}")},
                  {"data/auth.json", Crlf("{\n  \"k\": 1,\n  \"k\": 2\n}")}},
    });

    // Failures: nothing is written.
    const std::string repeated = "An item with the same key has already been added. Key: ";
    // The configuration itself is fine here and still must stay untouched, so the credential store
    // has to be read and checked before either file is written.
    cases.push_back({
        .Name = "credential store holding an array",
        .Models = oneModel,
        .Before = {{"config/opencode.json", "{}"}, {"data/auth.json", "[]"}},
        .After = {{"config/opencode.json", "{}"}, {"data/auth.json", "[]"}},
        .Absent = {"config/opencode.json.bak", "data/auth.json.bak"},
        .Failure = "{auth} must contain a JSON object.",
    });
    // Unlike a repeat inside "provider", a repeated top-level key fails even with no models
    // selected. The credential store must not be created either.
    cases.push_back({
        .Name = "repeated top-level key",
        .Models = {},
        .Before = {{"config/opencode.json", R"({"a": 1, "provider": {}, "a": 2})"}},
        .After = {{"config/opencode.json", R"({"a": 1, "provider": {}, "a": 2})"}},
        .Absent = {"config/opencode.json.bak", "data/auth.json"},
        .Failure = repeated + "a (Parameter 'key')",
    });
    // The same text as in the tolerated row above, but now an entry must be set in that object,
    // and the repeated "x" makes this fail.
    cases.push_back({
        .Name = "repeated provider key with an entry to set",
        .Models = oneModel,
        .Before = {{"config/opencode.json", R"({"provider": {"x": 1, "x": 2}})"}},
        .Absent = {"config/opencode.json.bak", "data/auth.json"},
        .Failure = repeated + "x (Parameter 'key')",
    });
    // The trouble is in the credential store, yet the configuration must not appear: a failure in
    // the second document has to surface before the first is saved.
    cases.push_back({
        .Name = "repeated credential key with an entry to set",
        .Models = oneModel,
        .Before = {{"data/auth.json", R"({"k": 1, "k": 2})"}},
        .Absent = {"config/opencode.json", "data/auth.json.bak"},
        .Failure = repeated + "k (Parameter 'key')",
    });
    // The position in the message counts from one. The model ahead of the null is for another
    // provider, so the search passes it and reaches the null as entry 2.
    cases.push_back({
        .Name = "absent entry in the model list",
        .Models = {Model({.ProviderId = "other", .ModelId = "m"}), nullptr},
        .Absent = {"config/opencode.json", "data/auth.json"},
        .Failure = "Entry 2 of the model list is null and names no model.",
    });
    // Line and byte positions count from zero: in {"a": } the closing brace, where a value was
    // expected, is byte 6.
    cases.push_back({
        .Name = "unparsable configuration",
        .Models = oneModel,
        .Before = {{"config/opencode.json", "{\"a\": }"}},
        .Absent = {"config/opencode.json.bak", "data/auth.json"},
        .Failure = "Invalid value. LineNumber: 0 | BytePositionInLine: 6.",
    });
    return cases;
}

// Each row gets its own scratch folder, so files and backups of one cannot affect the next. Both
// target folders exist before the run, and the row's name is attached to any failed check.
TEST(OpenCodeWriterTest, TableOfCases) {
    for (const WriterCase& testCase : Cases()) {
        SCOPED_TRACE(testCase.Name);
        ScratchFolder scratch;
        const OpenCodeFolders folders{scratch.File("config"), scratch.File("data")};
        fs::create_directories(scratch.Path() / "config");
        fs::create_directories(scratch.Path() / "data");
        for (const FileSpec& file : testCase.Before) {
            if (file.Content) {
                testing::WriteFileBytes(fs::u8path(scratch.File(file.Path)), *file.Content);
            } else {
                fs::create_directory(fs::u8path(scratch.File(file.Path)));
            }
        }

        if (testCase.Failure.empty()) {
            EXPECT_NO_THROW(
                ConfigureOpenCodeAsync(testCase.Endpoint, kKey, testCase.Models, folders));
        } else {
            std::string expected = testCase.Failure;
            // The store's path differs for each scratch folder and is therefore filled in here.
            // JoinPath gives it the platform's separator, and 6 is the length of "{auth}".
            if (auto at = expected.find("{auth}"); at != std::string::npos) {
                expected.replace(at, 6, JoinPath(folders.Data, "auth.json"));
            }
            try {
                ConfigureOpenCodeAsync(testCase.Endpoint, kKey, testCase.Models, folders);
                // Reached when the call returns normally. It records a test failure without
                // throwing, so the handler below does not run for it.
                ADD_FAILURE() << "no failure";
            } catch (const Failure& failure) {
                EXPECT_EQ(failure.what(), expected);
            }
        }

        // Runs after failures as well, which is how the failing rows prove that existing files
        // kept their bytes.
        for (const FileSpec& file : testCase.After) {
            SCOPED_TRACE(file.Path);
            EXPECT_EQ(ReadFileBytes(fs::u8path(scratch.File(file.Path))), *file.Content);
        }
        for (const std::string& absent : testCase.Absent) {
            EXPECT_FALSE(fs::exists(fs::u8path(scratch.File(absent)))) << absent;
        }
        // No temporary file is left anywhere.
        for (const auto& entry : fs::recursive_directory_iterator(scratch.Path())) {
            // Covers both target folders, after success and failure alike, so an aborted run may
            // not leave a partly written file behind.
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
                << entry.path();
        }
    }
}

// The first run creates the files and the second replaces them, changing nothing but the key. The
// key is stored in auth.json alone, so the configuration, its backup and the first configuration
// must be identical, while the credential backup still holds "first-key".
TEST(OpenCodeWriterTest, SecondRunKeepsFirstRunInBackups) {
    ScratchFolder scratch;
    const OpenCodeFolders folders{scratch.File("config"), scratch.File("data")};
    const ModelList models = {
        Model({.DisplayName = "Q One", .ProviderId = "quorvanta", .ModelId = "q1"})};
    ConfigureOpenCodeAsync("https://api.example", "first-key", models, folders);
    const std::string firstConfig = ReadFileBytes(fs::u8path(scratch.File("config/opencode.json")));
    const std::string firstAuth = ReadFileBytes(fs::u8path(scratch.File("data/auth.json")));
    EXPECT_NE(firstAuth.find("first-key"), std::string::npos);

    ConfigureOpenCodeAsync("https://api.example", "second-key", models, folders);
    EXPECT_EQ(ReadFileBytes(fs::u8path(scratch.File("config/opencode.json"))), firstConfig);
    EXPECT_EQ(ReadFileBytes(fs::u8path(scratch.File("config/opencode.json.bak"))), firstConfig);
    EXPECT_EQ(ReadFileBytes(fs::u8path(scratch.File("data/auth.json.bak"))), firstAuth);
    EXPECT_EQ(
        ReadFileBytes(fs::u8path(scratch.File("data/auth.json"))),
        Crlf("{\n  \"quorvanta\": {\n    \"type\": \"api\",\n    \"key\": \"second-key\"\n  }\n}"));
}

// The list holds 36 models, twelve in a row per provider, followed by a null. For quorvanta-anth
// the twelfth match is the last model before the null, so the search must stop right there;
// looking one entry further would throw.
TEST(OpenCodeWriterTest, SelectionStopsBeforeAnAbsentEntryOnceTwelveAreFound) {
    ModelList models;
    for (const char* provider : {"quorvanta", "quorvanta-oaic", "quorvanta-anth"}) {
        for (const char* id : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}) {
            models.push_back(Model({.ProviderId = provider, .ModelId = id}));
        }
    }
    models.push_back(nullptr);
    for (std::string_view provider : kOpenCodeProviderIds) {
        auto entry = CreateOpenCodeProvider(provider, "https://e", models);
        // Stops the test here when no entry is returned, because the next line dereferences it.
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->Find("models")->AsObject().Size(), 12u);
    }
    // No model matches this provider, so the search runs through all 36, reaches the null and
    // throws. This confirms that the null is really a hazard for the calls above.
    EXPECT_THROW(CreateOpenCodeProvider("quorvanta-other", "https://e", models),
                 InvalidOperationFailure);
}

}  // namespace
}  // namespace quorvanta
