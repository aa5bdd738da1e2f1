// Whole OpenCode and Codex writer runs over a home with earlier files, with one file
// primitive failing at a time, on both targets: every earlier byte stays in its file or in
// the file's ".bak", the failure reaches the caller, and nothing is left half done.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "common/failure.hpp"
#include "platform/files.hpp"
#include "support/fake_environment.hpp"
#include "support/recording_file_system.hpp"
#include "support/test_support.hpp"
#include "toolconfig/codex_writer.hpp"
#include "toolconfig/opencode_writer.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

namespace quorvanta {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RecordingFileSystem;
using testing::ScratchFolder;
using testing::WriteFileBytes;

constexpr const char* kKey = "qk-new-key";

struct EarlierFile {
    std::string Path;  // under the scratch folder
    std::string Bytes;
    bool OwnerOnly;  // Linux: mode 0600, which must stay so
};

struct Tool {
    const char* Name;
    std::vector<EarlierFile> Earlier;
    // Runs the writer on the home under the scratch folder.
    std::function<void(const ScratchFolder&)> Configure;
};

ModelList Models() {
    auto model = std::make_shared<QuorvantaModel>();
    model->Id = "qv-1";
    model->Quorvanta =
        QuorvantaMetadata{"quorvanta", std::nullopt, "qv-1", std::nullopt, std::nullopt};
    return {model};
}

std::vector<Tool> Tools() {
    return {
        {"OpenCode",
         {
             {"config/opencode.jsonc",
              "// mine\n{\"provider\": {\"other\": {\"options\": {\"apiKey\": \"o-key\"}}},}\n",
              true},
             // Beside the .jsonc file, which takes precedence: never to be written.
             {"config/opencode.json", "{\"theme\": \"light\"}", false},
             {"data/auth.json", "{\"other\": {\"type\": \"api\", \"key\": \"o-1\"}}", true},
             {"data/auth.json.bak", "{}", true},
         },
         [](const ScratchFolder& scratch) {
             ConfigureOpenCodeAsync("https://q.example", kKey, Models(),
                                    OpenCodeFolders{scratch.File("config"), scratch.File("data")});
         }},
        {"Codex",
         {
             {"codex/quorvanta-credentials", "qk-old-key", true},
             {"codex/config.toml", "approval_policy = \"never\"\n[profiles.deep]\nmodel = \"x\"\n",
              false},
             {"codex/config.toml.bak", "# older\n", false},
             {"codex/quorvanta-models-cache.json", "not even JSON {", false},
         },
         [](const ScratchFolder& scratch) {
             const ModelList models = Models();
             ConfigureCodexAsync("https://q.example", kKey, models, *models[0],
                                 testing::FakeEnvironment({{"CODEX_HOME", scratch.File("codex")}}),
                                 [] { return std::string("/opt/quorvanta-setup"); });
         }},
    };
}

void Prepare(const ScratchFolder& scratch, const Tool& tool) {
    for (const EarlierFile& file : tool.Earlier) {
        const fs::path path = fs::u8path(scratch.File(file.Path));
        fs::create_directories(path.parent_path());
        WriteFileBytes(path, file.Bytes);
#ifndef _WIN32
        if (file.OwnerOnly) {
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        }
#endif
    }
}

std::set<std::string> Listing(const ScratchFolder& scratch) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.Path())) {
        names.insert(fs::relative(entry.path(), scratch.Path()).generic_string());
    }
    return names;
}

TEST(FileFaultsTest, OneFilePrimitiveFailingInTurnNeverCostsEarlierContent) {
    for (const Tool& tool : Tools()) {
        SCOPED_TRACE(tool.Name);
        std::vector<RecordingFileSystem::Call> calls;
        std::set<std::string> completed;
        {
            ScratchFolder scratch;
            Prepare(scratch, tool);
            RecordingFileSystem files;
            tool.Configure(scratch);
            calls = files.Calls;
            completed = Listing(scratch);
        }
        ASSERT_GT(calls.size(), 10u);
        for (std::size_t number = 1; number <= calls.size(); ++number) {
            const RecordingFileSystem::Call& call = calls[number - 1];
            SCOPED_TRACE(call.Name + " " + fs::u8path(call.Path).filename().string());
            ScratchFolder scratch;
            Prepare(scratch, tool);
            {
                RecordingFileSystem files;
                // A copy or a write may break off with its file in place.
                files.FailCallNumber(number,
                                     call.Name == "CopyFileToNew" || call.Name == "WriteIntoFile");
                try {
                    tool.Configure(scratch);
                    ADD_FAILURE() << "completed";
                } catch (const IoFailure& failure) {
                    EXPECT_EQ(
                        std::string(failure.what()).rfind("Injected failure of " + call.Name, 0),
                        0u)
                        << failure.what();
                }
            }
            for (const EarlierFile& file : tool.Earlier) {
                SCOPED_TRACE(file.Path);
                const std::string path = scratch.File(file.Path);
                // An older backup is one generation old; the one before it may go.
                const bool kept = file.Path.ends_with(".bak") ||
                                  ReadFileBytes(fs::u8path(path)) == file.Bytes ||
                                  (fs::exists(fs::u8path(path + ".bak")) &&
                                   ReadFileBytes(fs::u8path(path + ".bak")) == file.Bytes);
                EXPECT_TRUE(kept);
#ifndef _WIN32
                if (file.OwnerOnly) {
                    struct stat info {};
                    ASSERT_EQ(::stat(path.c_str(), &info), 0);
                    EXPECT_EQ(info.st_mode & 0777, 0600u);
                }
#endif
            }
            // Nothing that a completed run would not have made, no temporary file included.
            for (const std::string& name : Listing(scratch)) {
                EXPECT_EQ(completed.count(name), 1u) << name;
            }
        }
    }
}

// Where the writers themselves ask whether a file is there: a failing answer stops the run
// with the files that were replaced before it in their new state, every other byte as it was.
TEST(FileFaultsTest, FailingExistenceTestIsNoMissingFile) {
    struct Case {
        const char* Tool;
        const char* Path;  // the end of the path whose existence test fails
        std::size_t Nth;   // which of the tests of that path
        std::set<std::string> Replaced;
    };
    const Case cases[] = {
        {"OpenCode", "opencode.jsonc", 1, {}},  // the preference for the .jsonc file
        {"OpenCode", "opencode.jsonc", 2, {}},  // before its read
        {"OpenCode", "auth.json", 1, {}},       // before its read
        {"OpenCode", "auth.json", 2, {"config/opencode.jsonc"}},       // before its backup
        {"Codex", "quorvanta-credentials", 1, {}},                     // before its backup
        {"Codex", "config.toml", 1, {"codex/quorvanta-credentials"}},  // before its read
        {"Codex", "config.toml", 2, {"codex/quorvanta-credentials"}},  // before its backup
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(std::string(testCase.Path) + " #" + std::to_string(testCase.Nth));
        const std::vector<Tool> tools = Tools();
        const Tool& tool = tools[std::string(testCase.Tool) == "OpenCode" ? 0 : 1];
        ScratchFolder scratch;
        Prepare(scratch, tool);
        std::set<std::string> expected = Listing(scratch);
        {
            RecordingFileSystem files;
            files.FailCall("FileExists", testCase.Path, testCase.Nth);
            EXPECT_THROW(tool.Configure(scratch), IoFailure);
        }
        for (const EarlierFile& file : tool.Earlier) {
            SCOPED_TRACE(file.Path);
            const std::string path = scratch.File(file.Path);
            const bool backupOfReplaced =
                file.Path.ends_with(".bak") &&
                testCase.Replaced.count(file.Path.substr(0, file.Path.size() - 4)) != 0;
            if (testCase.Replaced.count(file.Path) != 0) {
                EXPECT_EQ(ReadFileBytes(fs::u8path(path + ".bak")), file.Bytes);
                expected.insert(file.Path + ".bak");
            } else if (!backupOfReplaced) {
                EXPECT_EQ(ReadFileBytes(fs::u8path(path)), file.Bytes);
            }
        }
        EXPECT_EQ(Listing(scratch), expected);
    }
}

// The system's own answers by which nothing stands at a path, each shown to be the answer the
// system gives (so the case tests the list it is meant to), all read as no file.
TEST(FileFaultsTest, SystemAnswersThatNothingIsThereReadAsNoFile) {
    struct Case {
        const char* Path;  // under the scratch folder, which has the file "file"
        unsigned long Error;
    };
    const Case cases[] = {
#ifdef _WIN32
        {"missing", ERROR_FILE_NOT_FOUND},
        {"x*y", ERROR_INVALID_NAME},
        // A path through a file.
        {"file\\c", ERROR_PATH_NOT_FOUND},
#else
        {"missing", ENOENT},
        // A path through a file.
        {"file/c", ENOTDIR},
#endif
    };
    ScratchFolder scratch;
    WriteFileBytes(scratch.Path() / "file", "a file");
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.Path);
        const std::string path = scratch.File(testCase.Path);
#ifdef _WIN32
        const bool found = GetFileAttributesW(fs::u8path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
        const unsigned long error = GetLastError();
#else
        struct stat info {};
        const bool found = ::stat(path.c_str(), &info) == 0;
        const unsigned long error = static_cast<unsigned long>(errno);
#endif
        ASSERT_FALSE(found);
        EXPECT_EQ(error, testCase.Error);
        try {
            EXPECT_FALSE(files::SystemFileSystem().FileExists(path));
        } catch (const IoFailure& failure) {
            ADD_FAILURE() << failure.what();
        }
    }
}

}  // namespace
}  // namespace quorvanta
