// Permission bits and XDG folders, which only Linux has.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "common/failure.hpp"
#include "platform/known_folders.hpp"
#include "support/fake_environment.hpp"
#include "support/recording_file_system.hpp"
#include "support/test_support.hpp"
#include "toolconfig/file_utilities.hpp"
#include "toolconfig/opencode_writer.hpp"

namespace quorvanta {
namespace {

using testing::FakeEnvironment;

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::WriteFileBytes;

// Masks off the file type bits and keeps the permission, set-id and sticky bits, so the result
// compares directly with values such as 0644. A failed stat records a test failure with the path
// and gives 0, because info starts zeroed; the calling test runs on.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class FileModesTest : public ::testing::Test {
  protected:
    // A new file gets its requested mode minus the umask, so 0666 under 022 becomes 0644. A
    // stricter inherited mask such as 077 would turn that into 0600 and fail the default-mode
    // checks. The mask belongs to the whole process, hence the restore in TearDown.
    void SetUp() override { previousMask_ = ::umask(022); }
    void TearDown() override { ::umask(previousMask_); }

    ScratchFolder scratch_;

  private:
    mode_t previousMask_ = 0;
};

TEST_F(FileModesTest, NewFileGetsDefaultModeOrOwnerOnly) {
    AtomicWriteAsync(scratch_.File("plain"), "x", false);
    AtomicWriteAsync(scratch_.File("secret"), "key", true);
    EXPECT_EQ(ModeOf(scratch_.File("plain")), 0644u);
    EXPECT_EQ(ModeOf(scratch_.File("secret")), 0600u);
}

TEST_F(FileModesTest, ReplacedFileKeepsItsModeAndBackupCopiesIt) {
    struct Case {
        mode_t Before;
        bool Encrypt;
        mode_t After;
    };
    // With Encrypt the result is 0600 whatever the old mode was; without it the old mode stays.
    // The backup keeps the old mode in both cases, so the row {0644, true, 0600} leaves a .bak
    // with 0644.
    const Case cases[] = {{0640, false, 0640},
                          {0755, false, 0755},
                          {0600, false, 0600},
                          {0644, true, 0600},
                          {0666, true, 0600}};
    int index = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(index);
        const std::string target = scratch_.File("file" + std::to_string(index++));
        WriteFileBytes(target, "old");
        // chmod ignores the umask, so 0666 is really set here; creating the file under 022 could
        // not give that.
        ASSERT_EQ(::chmod(target.c_str(), testCase.Before), 0);
        AtomicWriteAsync(target, "new", testCase.Encrypt);
        EXPECT_EQ(ModeOf(target), testCase.After);
        EXPECT_EQ(ModeOf(target + ".bak"), testCase.Before);
    }
}

TEST_F(FileModesTest, OlderWideBackupNarrowsToTheSecretsMode) {
    const std::string target = scratch_.File("quorvanta-credentials");
    AtomicWriteAsync(target, "first", true);
    // Planted after the first write, so the second write meets an existing backup with a wider
    // mode. Both its mode and its bytes must be replaced: 0644 and "stale" become 0600 and
    // "first".
    WriteFileBytes(target + ".bak", "stale");
    ASSERT_EQ(::chmod((target + ".bak").c_str(), 0644), 0);
    AtomicWriteAsync(target, "second", true);
    EXPECT_EQ(ModeOf(target + ".bak"), 0600u);
    EXPECT_EQ(testing::ReadFileBytes(target + ".bak"), "first");
}

TEST_F(FileModesTest, TemporaryFileHasItsModeBeforeTheFirstByte) {
    struct Case {
        bool Encrypt;
        std::optional<mode_t> Target;
        mode_t Temporary;
    };
    const Case cases[] = {{true, 0644, 0600},
                          {true, std::nullopt, 0600},
                          {false, 0640, 0640},
                          {false, std::nullopt, 0644}};
    int index = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(index);
        const std::string target = scratch_.File("file" + std::to_string(index++));
        if (testCase.Target) {
            WriteFileBytes(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), *testCase.Target), 0);
        }
        testing::RecordingFileSystem files;
        std::vector<std::pair<mode_t, std::uintmax_t>> seen;
        // Looks at the file on disk just before content goes into it. A mode corrected only after
        // the write would show up here as the wrong value, although the finished file would look
        // right.
        files.BeforeEach = [&](const testing::RecordingFileSystem::Call& call) {
            if (call.Name == "WriteIntoFile") {
                seen.emplace_back(ModeOf(call.Path), fs::file_size(call.Path));
            }
        };
        AtomicWriteAsync(target, "key", testCase.Encrypt);
        // A single pair means one write per run, into a file of 0 bytes that already has its final
        // mode. In the first row the target's 0644 must not widen the temporary file, which is
        // 0600 from the start.
        EXPECT_EQ(seen, (std::vector<std::pair<mode_t, std::uintmax_t>>{{testCase.Temporary, 0}}));
    }
}

TEST_F(FileModesTest, OpenCodeCredentialStoreIsOwnerOnly) {
    const OpenCodeFolders folders{scratch_.File("config"), scratch_.File("data")};
    fs::create_directories(folders.Data);
    WriteFileBytes(folders.Data + "/auth.json", "{}");
    // The store exists with 0644 beforehand, so the 0600 below has to come from narrowing an old
    // file. The configuration file beside it keeps the default 0644.
    ASSERT_EQ(::chmod((folders.Data + "/auth.json").c_str(), 0644), 0);
    auto model = std::make_shared<QuorvantaModel>();
    model->Quorvanta =
        QuorvantaMetadata{"quorvanta", std::nullopt, "m", std::nullopt, std::nullopt};
    ConfigureOpenCodeAsync("https://e", "key", {model}, folders);
    EXPECT_EQ(ModeOf(folders.Data + "/auth.json"), 0600u);
    EXPECT_EQ(ModeOf(folders.Config + "/opencode.json"), 0644u);
}

// The entry lives in static storage that a later lookup may overwrite; returning a std::string
// copies the path out in time. No entry or no folder gives an empty string.
std::string PasswordHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(KnownFoldersPosixTest, XdgFoldersWithHomeAndPasswordFallbacks) {
    struct Case {
        std::map<std::string, std::string> Env;
        std::string Config;
        std::string Data;
        std::string Profile;
    };
    const std::string home = PasswordHome();
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/x/conf"}, {"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
         "/x/conf/opencode",
         "/x/data/opencode",
         "/home/u"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u/"}, {"USERPROFILE", "/ignored"}},
         "/home/u/.config/opencode",
         "/home/u/.local/share/opencode",
         "/home/u/"},
        {{{"HOME", ""}}, home + "/.config/opencode", home + "/.local/share/opencode", home},
        {{}, home + "/.config/opencode", home + "/.local/share/opencode", home},
    };
    // An empty variable counts as unset: an empty XDG_CONFIG_HOME falls back to HOME, and an empty
    // HOME to the password entry. HOME "/home/u/" is joined without a doubled slash, yet the
    // profile folder is returned with its slash as given. USERPROFILE has no effect.
    for (const auto& testCase : cases) {
        const FakeEnvironment env(testCase.Env);
        EXPECT_EQ(GetOpenCodeConfigDirectory(env), testCase.Config);
        EXPECT_EQ(GetOpenCodeDataDirectory(env), testCase.Data);
        EXPECT_EQ(GetKnownFolder(KnownFolder::Profile, env), testCase.Profile);
    }
}

}  // namespace
}  // namespace quorvanta
