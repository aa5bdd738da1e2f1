/*
 * Runs the Codex configuration writer against a scratch folder and compares the bytes it leaves
 * behind. The fixture points CODEX_HOME at a folder inside the scratch area, Configure() calls the
 * writer with a fixed endpoint and key, and ExpectedConfig() rebuilds the complete config.toml
 * around a given user text. Tests that need an earlier file call WriteEarlierConfig() before
 * Configure(). The failure cases also pin the order of work: the credential file is written first
 * and remains when a later step throws, while config and catalog stay as they were. The last tests
 * check the home folder lookup and the TOML quoting directly.
 */
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/failure.hpp"
#include "platform/environment.hpp"
#include "support/fake_environment.hpp"
#include "support/test_support.hpp"
#include "toolconfig/codex_writer.hpp"
#include "toolconfig/paths.hpp"

namespace quorvanta {
namespace {

using testing::FakeEnvironment;

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchFolder;
using testing::WriteFileBytes;

const std::string kEndpoint = "https://q.example/api";
const std::string kKey = "qv-secret-key";
const std::string kExecutable = "/opt/quorvanta/quorvanta-setup";

// Each call makes new model objects, so pointers from two calls are never equal. The first model
// has no display name, which lets the catalog comparison cover both forms.
ModelList TwoModels() {
    auto first = std::make_shared<QuorvantaModel>();
    first->Id = "m-1";
    auto second = std::make_shared<QuorvantaModel>();
    second->Id = "m-2";
    second->DisplayName = "Model Two";
    return {first, second};
}

// A scratch Codex home that does not exist yet, and the writer pointed at it.
class CodexWriterTest : public ::testing::Test {
  protected:
    CodexWriterTest() : home_(scratch_.File("codex home")), environment_({{"CODEX_HOME", home_}}) {}

    std::string HomeFile(const std::string& name) const { return JoinPath(home_, name); }

    // The executable path is handed over as a callback. The lambda refers to the parameter, which
    // is valid only until this function returns, so the writer must not keep it. The tests read
    // the files right after this call and rely on the writes being finished by then.
    void Configure(const QuorvantaModel& chosen, const std::string& executable = kExecutable) {
        ConfigureCodexAsync(kEndpoint, kKey, models_, chosen, environment_,
                            [&] { return executable; });
    }

    // The whole "config.toml" the writer must produce around the given user text.
    std::string ExpectedConfig(const std::string& modelId, const std::string& userText) const {
        // The root keys have to stand before the user text, because in TOML a key after a table
        // header belongs to that table. The provider tables go last for the same reason: user keys
        // after them would fall into the auth table. Lines inside the blocks end in LF, while the
        // end markers and the gaps around the user text use CRLF. Paths go through TomlString() so
        // that backslashes in them compare correctly.
        return "# BEGIN QUORVANTA ROOT MANAGED BLOCK\n"
               "model = " +
               TomlString(modelId) +
               "\n"
               "model_provider = \"quorvanta\"\n"
               "model_reasoning_effort = \"medium\"\n"
               "model_catalog_json = " +
               TomlString(HomeFile("quorvanta-models-cache.json")) +
               "\n"
               "# END QUORVANTA MANAGED BLOCK\r\n\r\n" +
               userText +
               "\r\n\r\n"
               "# BEGIN QUORVANTA PROVIDER MANAGED BLOCK\n"
               "[model_providers.quorvanta]\n"
               "name = \"Quorvanta\"\n"
               "base_url = \"https://q.example/api/v1\"\n"
               "wire_api = \"responses\"\n"
               "\n"
               "[model_providers.quorvanta.auth]\n"
               "command = \"/opt/quorvanta/quorvanta-setup\"\n"
               "args = [\"--print-codex-key\", \"--credential\", " +
               TomlString(HomeFile("quorvanta-credentials")) +
               "]\n"
               "# END QUORVANTA MANAGED BLOCK\r\n";
    }

    // Creates the home folder first, since the fixture only names it. The bytes are written as
    // given, which lets tests supply byte-order marks and other encodings.
    void WriteEarlierConfig(const std::string& bytes) {
        fs::create_directories(fs::u8path(home_));
        WriteFileBytes(fs::u8path(HomeFile("config.toml")), bytes);
    }
    std::string Read(const std::string& name) const {
        return ReadFileBytes(fs::u8path(HomeFile(name)));
    }
    bool Exists(const std::string& name) const { return fs::exists(fs::u8path(HomeFile(name))); }

    // Members are initialised in the order they are declared here: home_ is built from scratch_,
    // and environment_ from home_. Reordering them would make the constructor read members that do
    // not exist yet.
    ScratchFolder scratch_;
    std::string home_;
    FakeEnvironment environment_;
    ModelList models_ = TwoModels();
};

TEST_F(CodexWriterTest, WritesThreeFilesWithoutEarlierConfig) {
    Configure(*models_[1]);
    EXPECT_EQ(Read("quorvanta-credentials"), kKey);
    const std::string config = Read("config.toml");
    EXPECT_EQ(config, ExpectedConfig("m-2", ""));
    // Three empty lines between the blocks when there is no user text.
    EXPECT_NE(config.find("# END QUORVANTA MANAGED BLOCK\r\n\r\n\r\n\r\n# BEGIN"),
              std::string::npos);
    // The catalog lists every model in list order, whichever was chosen.
    EXPECT_EQ(Read("quorvanta-models-cache.json"),
              ReadFileBytes(testing::TestDataPath("codex_catalog_two_models.json")));
    // A backup holds the file that was replaced, and here nothing was.
    EXPECT_FALSE(Exists("config.toml.bak"));
}

TEST_F(CodexWriterTest, KeepsUserTextAndIsIdempotent) {
    // A legacy file with a byte-order mark, a root key, the old provider table and a profile.
    WriteEarlierConfig(
        "\xef\xbb\xbf \r\nmodel = \"old\"\r\napproval_policy = \"never\"\r\n\r\n"
        "[model_providers.quorvanta]\r\nname = \"Old\"\r\nbase_url = \"https://old/v1\"\r\n\r\n"
        "[profiles.fast]\r\nmodel_reasoning_effort = \"low\"\r\nsandbox_mode = \"read-only\"\r\n"
        "\r\n");
    // Only the approval policy and the profile survive. The mark, the blank first line, the root
    // "model" key and the whole old provider table go, and so does the reasoning effort inside the
    // profile, though its other key stays.
    Configure(*models_[0]);
    const std::string first = Read("config.toml");
    EXPECT_EQ(first, ExpectedConfig("m-1",
                                    "approval_policy = \"never\"\r\n\r\n[profiles.fast]\r\n"
                                    "sandbox_mode = \"read-only\""));

    // The second run must recognise and remove its own two blocks, or they would pile up. Its
    // backup equals the first result because that is the file it replaced.
    Configure(*models_[0]);
    EXPECT_EQ(Read("config.toml"), first);
    EXPECT_EQ(Read("config.toml.bak"), first);
    EXPECT_EQ(Read("quorvanta-credentials.bak"), kKey);
}

// The "model_provider" line between the two keys is removed and the blank end is trimmed. The LF
// between "a = 1" and "b = 2" stays, even though the gaps around the user text are CRLF.
TEST_F(CodexWriterTest, KeepsLfLineEndingsOfUserText) {
    WriteEarlierConfig("a = 1\nmodel_provider = \"x\"\nb = 2\n\n");
    Configure(*models_[0]);
    EXPECT_EQ(Read("config.toml"), ExpectedConfig("m-1", "a = 1\nb = 2"));
}

TEST_F(CodexWriterTest, ReadsUtf16EarlierConfigAndWritesUtf8) {
    // "x = \"é€\"\r\n" as UTF-16 little endian with its mark.
    const std::string utf16 = std::string("\xff\xfex\0 \0=\0 \0\"\0\xe9\0\xac\x20\"\0\r\0\n\0", 22);
    // The text has an explicit length of 22 bytes, the two-byte mark plus ten two-byte units,
    // because its zero bytes would otherwise end the string early. In the output E9 00 becomes C3
    // A9, and AC 20 becomes E2 82 AC.
    WriteEarlierConfig(utf16);
    Configure(*models_[0]);
    EXPECT_EQ(Read("config.toml"), ExpectedConfig("m-1", "x = \"\xc3\xa9\xe2\x82\xac\""));
}

// The chosen model is not in the list, and the writer accepts that. The line break at the start of
// each search text makes the key match only at the start of a line.
TEST_F(CodexWriterTest, EscapesIdAndKeepsEndpointPath) {
    QuorvantaModel chosen;
    chosen.Id = "team\\model \"x\"";
    Configure(chosen);
    const std::string config = Read("config.toml");
    EXPECT_NE(config.find("\nmodel = \"team\\\\model \\\"x\\\"\"\n"), std::string::npos);
    EXPECT_NE(config.find("\nbase_url = \"https://q.example/api/v1\"\n"), std::string::npos);
}

TEST_F(CodexWriterTest, HomeWithTrailingSeparatorGetsNoSecondOne) {
    const std::string home = home_ + "/";
    const FakeEnvironment environment({{"CODEX_HOME", home}});
    ConfigureCodexAsync(kEndpoint, kKey, models_, *models_[0], environment,
                        [] { return kExecutable; });
    // Read() goes through home_ without the trailing separator, which names the same folder. The
    // config text must hold the path with exactly the one separator that CODEX_HOME already had.
    const std::string config = Read("config.toml");
    EXPECT_NE(
        config.find("model_catalog_json = " + TomlString(home + "quorvanta-models-cache.json")),
        std::string::npos);
    EXPECT_NE(config.find(TomlString(home + "quorvanta-credentials") + "]"), std::string::npos);
}

// A missing id is noticed only after the key has been stored, but before the catalog or the config
// is touched.
TEST_F(CodexWriterTest, ChosenModelWithoutIdFailsAfterTheCredentialFile) {
    QuorvantaModel chosen;
    chosen.Id = std::nullopt;
    EXPECT_THROW(Configure(chosen), InvalidArgumentFailure);
    EXPECT_EQ(Read("quorvanta-credentials"), kKey);
    EXPECT_FALSE(Exists("config.toml"));
    EXPECT_FALSE(Exists("quorvanta-models-cache.json"));
}

TEST_F(CodexWriterTest, EmptyExecutablePathFails) {
    try {
        Configure(*models_[0], "");
        FAIL() << "no failure";
    } catch (const InvalidOperationFailure& failure) {
        EXPECT_STREQ(failure.what(), "Could not determine the setup executable path.");
    }
    EXPECT_EQ(Read("quorvanta-credentials"), kKey);
    EXPECT_FALSE(Exists("config.toml"));
}

TEST_F(CodexWriterTest, InvalidTomlLeavesConfigUnchanged) {
    struct Case {
        const char* name;
        std::string earlier;
        std::string modelId;
    };
    // The last case fails because TomlString() leaves a line break as it is: the id "m\n1" yields
    // a quoted string that runs over two lines, which a basic TOML string may not do.
    const std::vector<Case> cases = {
        // The legacy table goes, its sub-table stays and is then defined twice.
        {"legacy sub-table",
         "[model_providers.quorvanta]\nname = \"Old\"\n\n[model_providers.quorvanta.auth]\n"
         "command = \"old\"\n",
         "m-1"},
        {"legacy header with a comment", "[model_providers.quorvanta] # old\nname = \"Old\"\n",
         "m-1"},
        {"line break in the model id", "a = 1\n", "m\n1"},
    };
    for (const Case& c : cases) {
        WriteEarlierConfig(c.earlier);
        QuorvantaModel chosen;
        chosen.Id = c.modelId;
        try {
            Configure(chosen);
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const InvalidOperationFailure& failure) {
            // Only the start of the message is fixed; what follows the bracket may differ from
            // case to case.
            EXPECT_TRUE(std::string(failure.what())
                            .starts_with("Generated TOML failed validation: Generated Quorvanta "
                                         "config("))
                << c.name << ": " << failure.what();
            // The key never appears in a message.
            EXPECT_EQ(std::string(failure.what()).find(kKey), std::string::npos) << c.name;
        }
        // Validation comes before the backup and the replacement, so a rejected result leaves
        // neither a changed config nor a ".bak" file.
        EXPECT_EQ(Read("config.toml"), c.earlier) << c.name;
        EXPECT_FALSE(Exists("config.toml.bak")) << c.name;
        EXPECT_FALSE(Exists("quorvanta-models-cache.json")) << c.name;
        EXPECT_EQ(Read("quorvanta-credentials"), kKey) << c.name;
    }
}

TEST(CodexWriter, EmptyCodexHomeWritesNothing) {
    ScratchFolder scratch;
    const fs::path previous = fs::current_path();
    // With an empty home, file names would resolve against the working folder. Moving that into
    // the scratch folder makes a stray write visible to the emptiness check below.
    fs::current_path(scratch.Path());
    const FakeEnvironment environment({{"CODEX_HOME", ""}});
    EXPECT_EQ(GetCodexHomeDirectory(environment), "");
    EXPECT_THROW(ConfigureCodexAsync(kEndpoint, kKey, TwoModels(), *TwoModels()[0], environment,
                                     [] { return kExecutable; }),
                 Failure);
    // The working folder is process-wide, so it is put back before later tests run and before the
    // scratch folder is removed. The checks above do not stop the test on failure, so this line is
    // still reached.
    fs::current_path(previous);
    EXPECT_TRUE(fs::is_empty(scratch.Path()));
}

#ifndef _WIN32
// Windows asks the system for the profile folder, so only Linux can redirect it.
TEST(CodexWriter, HomeDefaultsToProfileFolder) {
    // CODEX_HOME wins when it is set and is taken as it stands, even when relative. Otherwise
    // ".codex" is added to the profile folder.
    EXPECT_EQ(GetCodexHomeDirectory(FakeEnvironment({{"HOME", "/home/u"}})), "/home/u/.codex");
    EXPECT_EQ(GetCodexHomeDirectory(FakeEnvironment({{"HOME", "/home/u"}, {"CODEX_HOME", "rel"}})),
              "rel");
}
#endif

// Only backslashes and double quotes are escaped. Tabs, line breaks and control characters pass
// through unchanged, so the result is not valid TOML for every input, and the writer depends on
// its later validation to catch that.
TEST(TomlString, Cases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"C:\\Users\\user\\.codex", "\"C:\\\\Users\\\\user\\\\.codex\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        // The backslash put before a quote is not doubled again.
        {"\\\"", "\"\\\\\\\"\""},
        {"tab\tline\r\nctl\x01 \xc3\xa9", "\"tab\tline\r\nctl\x01 \xc3\xa9\""},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(TomlString(value), expected) << value;
    }
}

}  // namespace
}  // namespace quorvanta
