#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "common/failure.hpp"
#include "support/recording_file_system.hpp"
#include "support/test_support.hpp"
#include "toolconfig/file_utilities.hpp"
#include "toolconfig/paths.hpp"

namespace quorvanta {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RecordingFileSystem;
using testing::ScratchFolder;
using testing::WriteFileBytes;

// Names of the temporary files beside the target, its backup's included.
std::vector<fs::path> TemporaryFiles(const fs::path& target) {
    const std::regex pattern(target.filename().string() + R"((\.bak)?\.tmp-[0-9a-f]{32})");
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
        if (std::regex_match(entry.path().filename().string(), pattern)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

std::size_t EntryCount(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicWriteTest, CreatesMissingFoldersAndLeavesOnlyTheTarget) {
    ScratchFolder scratch;
    const std::string target = scratch.File("a/b/c/file.txt");
    AtomicWriteAsync(target, "content\r\n", false);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "content\r\n");
    EXPECT_EQ(EntryCount(scratch.Path() / "a" / "b" / "c"), 1u);
}

TEST(AtomicWriteTest, BackupHoldsThePreviousContentOnlyWhenThereWasATarget) {
    ScratchFolder scratch;
    const std::string target = scratch.File("config.json");
    const fs::path backup = fs::u8path(target + ".bak");
    WriteFileBytes(backup, "backup of an earlier run");

    AtomicWriteAsync(target, "first", false);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "first");
    EXPECT_EQ(ReadFileBytes(backup), "backup of an earlier run");

    AtomicWriteAsync(target, "second", false);
    EXPECT_EQ(ReadFileBytes(backup), "first");
    AtomicWriteAsync(target, "third", false);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "third");
    EXPECT_EQ(ReadFileBytes(backup), "second");
    EXPECT_EQ(EntryCount(scratch.Path()), 2u);
}

TEST(AtomicWriteTest, ContentIsWrittenAsUtf8WithoutAnyChange) {
    struct Case {
        std::string Content;
        std::string Bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"no final line break", "no final line break"},
        {"lf\nonly\n", "lf\nonly\n"},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // A lone surrogate (as a JSON escape decodes it) and a broken sequence.
        {"a\xED\xB0\x80z\xC3", "a\xEF\xBF\xBDz\xEF\xBF\xBD"},
    };
    ScratchFolder scratch;
    int index = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(index);
        const std::string target = scratch.File("file" + std::to_string(index++) + ".txt");
        AtomicWriteAsync(target, testCase.Content, false);
        EXPECT_EQ(ReadFileBytes(fs::u8path(target)), testCase.Bytes);
    }
}

TEST(AtomicWriteTest, NonAsciiTargetName) {
    ScratchFolder scratch;
    const std::string target = scratch.File("d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.json");
    AtomicWriteAsync(target, "1", false);
    AtomicWriteAsync(target, "2", false);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "2");
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "1");
}

TEST(AtomicWriteTest, EncryptedWriteCompletesWithTheContent) {
    // Wine's and Linux's encryption leave the bytes readable to the owner.
    ScratchFolder scratch;
    const std::string target = scratch.File("codex/quorvanta-credentials");
    AtomicWriteAsync(target, "sk+secret", true);
    AtomicWriteAsync(target, "sk+newer", true);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "sk+newer");
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "sk+secret");
    EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
}

TEST(AtomicWriteTest, TargetWithoutFolderPartFailsBeforeWritingAnything) {
    ScratchFolder scratch;
    const fs::path previous = fs::current_path();
    fs::current_path(scratch.Path());
    EXPECT_THROW(AtomicWriteAsync("relative.json", "x", false), IoFailure);
    fs::current_path(previous);
    EXPECT_EQ(EntryCount(scratch.Path()), 0u);
}

TEST(AtomicWriteTest, FileWhereAFolderMustBeCreatedFailsAtTheFolderChain) {
    ScratchFolder scratch;
    WriteFileBytes(scratch.Path() / "blocker", "a file");
    EXPECT_THROW(AtomicWriteAsync(scratch.File("blocker/sub/file.json"), "x", false), IoFailure);
    EXPECT_THROW(AtomicWriteAsync(scratch.File("blocker/file.json"), "x", false), IoFailure);
    EXPECT_EQ(ReadFileBytes(scratch.Path() / "blocker"), "a file");
    EXPECT_EQ(EntryCount(scratch.Path()), 1u);
}

TEST(AtomicWriteTest, FailedTemporaryFileLeavesTargetAndBackupUnchanged) {
    // A name that fits, also with ".bak", but not with the temporary suffix added.
    ScratchFolder scratch;
    const std::string target = scratch.File(std::string(240, 'n'));
    WriteFileBytes(fs::u8path(target), "current\r\n");
    WriteFileBytes(fs::u8path(target + ".bak"), "older\n");
    EXPECT_THROW(AtomicWriteAsync(target, "x", false), IoFailure);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "current\r\n");
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "older\n");
    EXPECT_EQ(EntryCount(scratch.Path()), 2u);
}

TEST(AtomicWriteTest, FailedBackupLeavesTargetAndNoTemporaryFile) {
    ScratchFolder scratch;
    const std::string target = scratch.File("auth.json");
    WriteFileBytes(fs::u8path(target), "previous");
    fs::create_directory(fs::u8path(target + ".bak"));

    EXPECT_THROW(AtomicWriteAsync(target, "new content", false), IoFailure);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "previous");
    EXPECT_TRUE(fs::is_directory(fs::u8path(target + ".bak")));
    EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
    EXPECT_EQ(EntryCount(scratch.Path()), 2u);
}

TEST(AtomicWriteTest, FolderAtTheTargetFailsTheReplaceWithoutBackup) {
    ScratchFolder scratch;
    const std::string target = scratch.File("opencode.json");
    fs::create_directory(fs::u8path(target));
    WriteFileBytes(fs::u8path(target + ".bak"), "older backup");

    EXPECT_THROW(AtomicWriteAsync(target, "first try", false), IoFailure);
    EXPECT_THROW(AtomicWriteAsync(target, "second try", false), IoFailure);
    EXPECT_TRUE(fs::is_directory(fs::u8path(target)));
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "older backup");
    // Each failed write removed its temporary file.
    EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
    EXPECT_EQ(EntryCount(scratch.Path()), 2u);
}

// What a path of a write is to the target, so that the calls of two writes compare alike.
std::string Role(const std::string& path, const std::string& target) {
    static const std::regex temporary(R"((.*)\.tmp-[0-9a-f]{32})");
    std::smatch named;
    if (path.empty() || path == target) {
        return path.empty() ? "" : "target";
    }
    if (path == target + ".bak") {
        return "backup";
    }
    if (path == FolderPart(target)) {
        return "folder";
    }
    if (std::regex_match(path, named, temporary)) {
        if (named[1] == target) {
            return "temporary";
        }
        if (named[1] == target + ".bak") {
            return "backup temporary";
        }
    }
    return path;
}

std::vector<std::string> Steps(const std::vector<RecordingFileSystem::Call>& calls,
                               const std::string& target) {
    std::vector<std::string> steps;
    for (const auto& call : calls) {
        const std::string to = Role(call.To, target);
        steps.push_back(call.Name + " " + Role(call.Path, target) + (to.empty() ? "" : " > " + to));
    }
    return steps;
}

TEST(AtomicWriteTest, EncryptionComesWhileTheTemporaryFileIsEmpty) {
    // The key must never be on disk in the clear, and the moved file is encrypted already.
    struct Case {
        bool Encrypt;
        bool TargetExists;
        std::vector<std::string> Steps;
    };
    const Case cases[] = {
        {true,
         true,
         {"CreateDirectoryChain folder", "CreateEmptyFile temporary",
          "EncryptFileForUser temporary", "WriteIntoFile temporary", "FileExists target",
          "CopyFileReplacing target > backup temporary", "ReplaceBackup backup temporary > backup",
          "MoveFileReplacing temporary > target"}},
        {true,
         false,
         {"CreateDirectoryChain folder", "CreateEmptyFile temporary",
          "EncryptFileForUser temporary", "WriteIntoFile temporary", "FileExists target",
          "MoveFileReplacing temporary > target"}},
        {false,
         true,
         {"CreateDirectoryChain folder", "CreateEmptyFile temporary", "WriteIntoFile temporary",
          "FileExists target", "CopyFileReplacing target > backup temporary",
          "ReplaceBackup backup temporary > backup", "MoveFileReplacing temporary > target"}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.Encrypt ? "encrypted" : "plain");
        SCOPED_TRACE(testCase.TargetExists ? "over a target" : "new target");
        ScratchFolder scratch;
        const std::string target = scratch.File("codex/quorvanta-credentials");
        if (testCase.TargetExists) {
            fs::create_directories(scratch.Path() / "codex");
            WriteFileBytes(fs::u8path(target), "sk+older");
        }
        RecordingFileSystem files;
        std::vector<std::uintmax_t> sizesWhenEncrypted;
        files.BeforeEach = [&](const RecordingFileSystem::Call& call) {
            if (call.Name == "EncryptFileForUser") {
                sizesWhenEncrypted.push_back(fs::file_size(fs::u8path(call.Path)));
            }
        };
        AtomicWriteAsync(target, "sk+secret", testCase.Encrypt);

        EXPECT_EQ(Steps(files.Calls, target), testCase.Steps);
        // One temporary file throughout: the one encrypted is the one moved.
        std::vector<std::string> temporaries;
        for (const auto& call : files.Calls) {
            if (Role(call.Path, target) == "temporary") {
                temporaries.push_back(call.Path);
            }
        }
        EXPECT_EQ(std::count(temporaries.begin(), temporaries.end(), temporaries.front()),
                  static_cast<std::ptrdiff_t>(temporaries.size()));
        EXPECT_EQ(sizesWhenEncrypted,
                  std::vector<std::uintmax_t>(testCase.Encrypt ? 1 : 0, std::uintmax_t{0}));
        EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "sk+secret");
    }
}

TEST(AtomicWriteTest, AnyFailingStepLeavesTargetAndBackupAsTheyWereAndNoTemporaryFile) {
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypted" : "plain");
        auto prepare = [](const ScratchFolder& scratch) {
            std::string target = scratch.File("config.toml");
            WriteFileBytes(fs::u8path(target), "previous\n");
            WriteFileBytes(fs::u8path(target + ".bak"), "older\n");
            return target;
        };
        std::vector<RecordingFileSystem::Call> steps;
        {
            ScratchFolder scratch;
            RecordingFileSystem files;
            AtomicWriteAsync(prepare(scratch), "new", encrypt);
            steps = files.Calls;
        }
        for (std::size_t number = 1; number <= steps.size(); ++number) {
            const std::string& name = steps[number - 1].Name;
            SCOPED_TRACE(name);
            ScratchFolder scratch;
            const std::string target = prepare(scratch);
            RecordingFileSystem files;
            // A copy or a write may break off with its file in place.
            files.FailCallNumber(number, name == "CopyFileReplacing" || name == "WriteIntoFile");
            try {
                AtomicWriteAsync(target, "new", encrypt);
                ADD_FAILURE() << "no failure";
            } catch (const IoFailure& failure) {
                EXPECT_EQ(std::string(failure.what()).rfind("Injected failure of " + name, 0), 0u)
                    << failure.what();
            }
            EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "previous\n");
            // Only the last step, the move, comes after the backup was replaced.
            EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")),
                      number == steps.size() ? "previous\n" : "older\n");
            EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
            EXPECT_EQ(EntryCount(scratch.Path()), 2u);
        }
    }
}

TEST(AtomicWriteTest, OlderBackupIsReplacedNeverWrittenThrough) {
    enum class Kind { HardLinkOfTheTarget, ReadOnly, SymbolicLink };
    struct Case {
        const char* Name;
        Kind Backup;
    };
    const Case cases[] = {
        {"hard link of the target", Kind::HardLinkOfTheTarget},
        {"read-only", Kind::ReadOnly},
#ifndef _WIN32
        // A Windows program needs a privilege to make one; the end-to-end suite makes it from
        // the host for both builds.
        {"symbolic link", Kind::SymbolicLink},
#endif
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        ScratchFolder scratch;
        const std::string target = scratch.File("opencode.json");
        const fs::path backup = fs::u8path(target + ".bak");
        const fs::path elsewhere = scratch.Path() / "elsewhere.json";
        WriteFileBytes(fs::u8path(target), "previous");
        switch (testCase.Backup) {
            case Kind::HardLinkOfTheTarget:
                fs::create_hard_link(fs::u8path(target), backup);
                break;
            case Kind::ReadOnly:
                WriteFileBytes(backup, "older");
                fs::permissions(
                    backup, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
                break;
            case Kind::SymbolicLink:
                WriteFileBytes(elsewhere, "not ours");
                fs::create_symlink(elsewhere, backup);
                break;
        }

        AtomicWriteAsync(target, "new", false);
        EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "new");
        EXPECT_EQ(ReadFileBytes(backup), "previous");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(backup)));
        EXPECT_EQ(fs::hard_link_count(backup), 1u);
        if (testCase.Backup == Kind::SymbolicLink) {
            EXPECT_EQ(ReadFileBytes(elsewhere), "not ours");
        }
        EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
    }
}

}  // namespace
}  // namespace quorvanta
