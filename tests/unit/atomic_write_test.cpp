/*
 * Runs AtomicWriteAsync against real files in a fresh ScratchFolder and checks what is on disk
 * after success and after a failure at each stage. Together the cases fix the order of work:
 * create the folders, write a temporary file beside the target, copy or move the old content to
 * ".bak", then put the new content in place. Failures are provoked with obstacles such as a file
 * or folder in the way or an overlong name. Results are read right after the call, so the write
 * must be finished when it returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "common/failure.hpp"
#include "support/test_support.hpp"
#include "toolconfig/file_utilities.hpp"

namespace quorvanta {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchFolder;
using testing::WriteFileBytes;

// Names of the temporary files beside the target.
std::vector<fs::path> TemporaryFiles(const fs::path& target) {
    // regex_match has to cover the whole name, so the target itself and its ".bak" are not
    // counted: only names ending in ".tmp-" and 32 lowercase hex digits are.
    const std::regex pattern(target.filename().string() + R"(\.tmp-[0-9a-f]{32})");
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
        if (std::regex_match(entry.path().filename().string(), pattern)) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Counts direct entries only, files and folders alike, so an unexpected leftover shows up whatever
// its name.
std::size_t EntryCount(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicWriteTest, CreatesMissingFoldersAndLeavesOnlyTheTarget) {
    ScratchFolder scratch;
    const std::string target = scratch.File("a/b/c/file.txt");
    AtomicWriteAsync(target, "content\r\n", false);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "content\r\n");
    // A count of one rules out both a leftover temporary file and a backup, as there was no
    // earlier content to keep.
    EXPECT_EQ(EntryCount(scratch.Path() / "a" / "b" / "c"), 1u);
}

TEST(AtomicWriteTest, BackupHoldsThePreviousContentOnlyWhenThereWasATarget) {
    ScratchFolder scratch;
    const std::string target = scratch.File("config.json");
    const fs::path backup = fs::u8path(target + ".bak");
    // With a backup but no target, the first write has nothing to back up and must not touch this
    // file. From then on the backup trails the target by one write: after "third" it holds
    // "second".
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
    // In the last case the three surrogate bytes ED B0 80 become a single U+FFFD (EF BF BD), and
    // the C3 cut short at the end becomes another.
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
        // Each case gets a new file name, so none of them replaces the target of the one before.
        // The trace above takes the index before it is incremented and so matches the name.
        const std::string target = scratch.File("file" + std::to_string(index++) + ".txt");
        AtomicWriteAsync(target, testCase.Content, false);
        EXPECT_EQ(ReadFileBytes(fs::u8path(target)), testCase.Bytes);
    }
}

TEST(AtomicWriteTest, NonAsciiTargetName) {
    ScratchFolder scratch;
    // Both the folder and the file name have characters outside ASCII, so folder creation,
    // replacement and the backup name all have to treat the path as UTF-8.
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
    // The second write finds a target, so encryption is also tried on the path that makes a backup
    // and replaces a file.
    AtomicWriteAsync(target, "sk+newer", true);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "sk+newer");
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "sk+secret");
    EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
}

TEST(AtomicWriteTest, TargetWithoutFolderPartFailsBeforeWritingAnything) {
    ScratchFolder scratch;
    const fs::path previous = fs::current_path();
    // A file written to the relative name would land in the scratch folder, where the count below
    // would find it. The previous folder is restored before the scratch folder is deleted, because
    // Windows refuses to remove a process's current folder.
    fs::current_path(scratch.Path());
    EXPECT_THROW(AtomicWriteAsync("relative.json", "x", false), IoFailure);
    fs::current_path(previous);
    EXPECT_EQ(EntryCount(scratch.Path()), 0u);
}

TEST(AtomicWriteTest, FileWhereAFolderMustBeCreatedFailsAtTheFolderChain) {
    ScratchFolder scratch;
    WriteFileBytes(scratch.Path() / "blocker", "a file");
    // The file blocks the chain first as a grandparent, where "sub" can't be created beneath it,
    // and then as the direct parent of the target.
    EXPECT_THROW(AtomicWriteAsync(scratch.File("blocker/sub/file.json"), "x", false), IoFailure);
    EXPECT_THROW(AtomicWriteAsync(scratch.File("blocker/file.json"), "x", false), IoFailure);
    EXPECT_EQ(ReadFileBytes(scratch.Path() / "blocker"), "a file");
    EXPECT_EQ(EntryCount(scratch.Path()), 1u);
}

TEST(AtomicWriteTest, FailedTemporaryFileLeavesTargetAndBackupUnchanged) {
    // A name that fits, also with ".bak", but not with the temporary suffix added.
    ScratchFolder scratch;
    // With the usual limit of 255 per name, 240 characters plus ".bak" make 244 and fit, while
    // ".tmp-" and 32 digits make 277 and do not.
    const std::string target = scratch.File(std::string(240, 'n'));
    WriteFileBytes(fs::u8path(target), "current\r\n");
    WriteFileBytes(fs::u8path(target + ".bak"), "older\n");
    EXPECT_THROW(AtomicWriteAsync(target, "x", false), IoFailure);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "current\r\n");
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "older\n");
    EXPECT_EQ(EntryCount(scratch.Path()), 2u);
}

TEST(AtomicWriteTest, FailedBackupLeavesTargetAndCompleteTemporaryFile) {
    ScratchFolder scratch;
    const std::string target = scratch.File("auth.json");
    WriteFileBytes(fs::u8path(target), "previous");
    // A folder under the backup's name makes the backup step fail after the temporary file has
    // been written, so the new content survives there in full.
    fs::create_directory(fs::u8path(target + ".bak"));

    EXPECT_THROW(AtomicWriteAsync(target, "new content", false), IoFailure);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "previous");
    EXPECT_TRUE(fs::is_directory(fs::u8path(target + ".bak")));
    const auto temporaries = TemporaryFiles(fs::u8path(target));
    ASSERT_EQ(temporaries.size(), 1u);
    EXPECT_EQ(ReadFileBytes(temporaries[0]), "new content");
}

TEST(AtomicWriteTest, FolderAtTheTargetFailsTheReplaceWithoutBackup) {
    ScratchFolder scratch;
    const std::string target = scratch.File("opencode.json");
    // A folder is not previous content: the older backup must stay as it is, and only the final
    // replacement fails.
    fs::create_directory(fs::u8path(target));
    WriteFileBytes(fs::u8path(target + ".bak"), "older backup");

    EXPECT_THROW(AtomicWriteAsync(target, "first try", false), IoFailure);
    EXPECT_THROW(AtomicWriteAsync(target, "second try", false), IoFailure);
    EXPECT_TRUE(fs::is_directory(fs::u8path(target)));
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "older backup");
    // Every write makes a new temporary name; none is removed.
    auto temporaries = TemporaryFiles(fs::u8path(target));
    ASSERT_EQ(temporaries.size(), 2u);
    std::vector<std::string> contents{ReadFileBytes(temporaries[0]), ReadFileBytes(temporaries[1])};
    // Directory iteration has no set order, so the contents are sorted before they are compared.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"first try", "second try"}));
}

}  // namespace
}  // namespace quorvanta
