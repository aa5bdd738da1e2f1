/*
 * Checks AtomicWriteAsync against real files in scratch folders: the target gets the new content,
 * the file beside it with ".bak" gets the previous one, and no temporary file stays behind,
 * whether the write succeeds or fails. Some tests provoke failures with real obstacles, such as a
 * folder where a file must go, a name that is too long or a read-only file. Others put a
 * RecordingFileSystem in front of the system to check the order of the steps or to fail each step
 * in turn. The small helpers at the top and in the middle count entries, find leftovers and switch
 * the read-only state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "common/failure.hpp"
#include "platform/files.hpp"
#include "support/recording_file_system.hpp"
#include "support/test_support.hpp"
#include "toolconfig/file_utilities.hpp"

namespace quorvanta {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RecordingFileSystem;
using testing::ScratchFolder;
using testing::WriteFileBytes;

// Names of the temporary files beside the target or its backup.
std::vector<fs::path> TemporaryFiles(const fs::path& target) {
    // The whole name must match: for "config.toml" that is "config.toml.tmp-" or
    // "config.toml.bak.tmp-" followed by exactly 32 lowercase hex digits.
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
    // Counts direct entries only, files and folders alike. Unlike TemporaryFiles it also notices a
    // leftover whose name follows no known pattern.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicWriteTest, CreatesMissingFoldersAndLeavesOnlyTheTarget) {
    ScratchFolder scratch;
    const std::string target = scratch.File("a/b/c/file.txt");
    AtomicWriteAsync(target, "content\r\n", false);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "content\r\n");
    // One entry means that neither a temporary file nor a backup is there; with no earlier target
    // there was nothing to back up.
    EXPECT_EQ(EntryCount(scratch.Path() / "a" / "b" / "c"), 1u);
}

TEST(AtomicWriteTest, BackupHoldsThePreviousContentOnlyWhenThereWasATarget) {
    ScratchFolder scratch;
    const std::string target = scratch.File("config.json");
    const fs::path backup = fs::u8path(target + ".bak");
    // Planted before the target exists, so that a first write which creates, empties or removes
    // the backup is noticed.
    WriteFileBytes(backup, "backup of an earlier run");

    AtomicWriteAsync(target, "first", false);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "first");
    EXPECT_EQ(ReadFileBytes(backup), "backup of an earlier run");

    // From here on each write moves the contents along by one: after "second" the backup holds
    // "first", after "third" it holds "second". Only one generation is kept, hence two entries at
    // the end.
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
    // In the last row the three bytes ED B0 80 together become one U+FFFD (EF BF BD), not one for
    // each byte, and the cut-off C3 at the end becomes another. Valid sequences of two, three and
    // four bytes pass unchanged, and so do line breaks.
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
        // The index goes up only after the trace took it, so a failure report and the file name
        // show the same number.
        const std::string target = scratch.File("file" + std::to_string(index++) + ".txt");
        AtomicWriteAsync(target, testCase.Content, false);
        EXPECT_EQ(ReadFileBytes(fs::u8path(target)), testCase.Bytes);
    }
}

TEST(AtomicWriteTest, NonAsciiTargetName) {
    ScratchFolder scratch;
    const std::string target = scratch.File("d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.json");
    AtomicWriteAsync(target, "1", false);
    // The second write is what brings the backup into play, so its path, with the same non-ASCII
    // folder and name, is exercised as well.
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
    // The backup of an encrypted write must be readable too, with the older key in it.
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "sk+secret");
    EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
}

TEST(AtomicWriteTest, TargetWithoutFolderPartFailsBeforeWritingAnything) {
    ScratchFolder scratch;
    const fs::path previous = fs::current_path();
    // A relative name resolves against the current folder. With the scratch folder in that place,
    // a file written by mistake would show up in the entry count below.
    fs::current_path(scratch.Path());
    EXPECT_THROW(AtomicWriteAsync("relative.json", "x", false), IoFailure);
    // Restored before the scratch folder is removed, since Windows does not remove a folder that
    // is some process's current one. EXPECT_THROW does not leave the test on failure, so this line
    // is still reached.
    fs::current_path(previous);
    EXPECT_EQ(EntryCount(scratch.Path()), 0u);
}

TEST(AtomicWriteTest, FileWhereAFolderMustBeCreatedFailsAtTheFolderChain) {
    ScratchFolder scratch;
    WriteFileBytes(scratch.Path() / "blocker", "a file");
    // Here "sub" would have to be created below a file; in the next call the file itself stands
    // where the target's own folder should be.
    EXPECT_THROW(AtomicWriteAsync(scratch.File("blocker/sub/file.json"), "x", false), IoFailure);
    EXPECT_THROW(AtomicWriteAsync(scratch.File("blocker/file.json"), "x", false), IoFailure);
    EXPECT_EQ(ReadFileBytes(scratch.Path() / "blocker"), "a file");
    EXPECT_EQ(EntryCount(scratch.Path()), 1u);
}

TEST(AtomicWriteTest, FailedTemporaryFileLeavesTargetAndBackupUnchanged) {
    // A name that fits, also with ".bak", but not with the temporary suffix added.
    ScratchFolder scratch;
    // With ".bak" the name has 244 characters, within the usual limit of 255; with ".tmp-" and 32
    // digits it would have 277, so the temporary file cannot be created.
    const std::string target = scratch.File(std::string(240, 'n'));
    WriteFileBytes(fs::u8path(target), "current\r\n");
    WriteFileBytes(fs::u8path(target + ".bak"), "older\n");
    EXPECT_THROW(AtomicWriteAsync(target, "x", false), IoFailure);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "current\r\n");
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "older\n");
    EXPECT_EQ(EntryCount(scratch.Path()), 2u);
}

bool IsReadOnly(const fs::path& path) {
    // Looks at the owner's write bit alone, which MakeReadOnly clears and MakeWritable sets.
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

void MakeReadOnly(const fs::path& path) {
    // Without an option the given permissions replace the old ones, so every write bit goes, not
    // just the owner's.
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A read-only file left at the end would outlive the scratch folder on Windows.
void MakeWritable(const fs::path& path) {
    // Adds the one bit and keeps the rest, so it does no harm to a file that is writable already.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

TEST(AtomicWriteTest, FailedBackupLeavesTargetAndNoTemporaryFile) {
    struct Case {
        const char* Name;
        bool ReadOnlyTarget;  // so is its copy, the backup's temporary file (Windows)
        bool Encrypt;
    };
    const Case cases[] = {
        {"plain", false, false},
        {"read-only", true, false},
        {"read-only, encrypted", true, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        ScratchFolder scratch;
        const std::string target = scratch.File("quorvanta-credentials");
        WriteFileBytes(fs::u8path(target), "previous");
        if (testCase.ReadOnlyTarget) {
            MakeReadOnly(fs::u8path(target));
        }
        // A file cannot be moved over a folder, so the backup fails at its final step, when its
        // temporary copy already exists and has to be cleaned up.
        fs::create_directory(fs::u8path(target + ".bak"));

        EXPECT_THROW(AtomicWriteAsync(target, "new content", testCase.Encrypt), IoFailure);
        EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "previous");
        // Clearing the attribute in order to delete a read-only copy must not spill over to the
        // target, and a writable target must not turn read-only.
        EXPECT_EQ(IsReadOnly(fs::u8path(target)), testCase.ReadOnlyTarget);
        EXPECT_TRUE(fs::is_directory(fs::u8path(target + ".bak")));
        EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
        // The two entries are the target and the folder that blocks the backup.
        EXPECT_EQ(EntryCount(scratch.Path()), 2u);
        MakeWritable(fs::u8path(target));
    }
}

TEST(AtomicWriteTest, FolderAtTheTargetFailsTheReplaceWithoutBackup) {
    ScratchFolder scratch;
    const std::string target = scratch.File("opencode.json");
    // A folder is no previous content: the backup must stay as it is, and the write can fail only
    // when the new file is to replace the folder.
    fs::create_directory(fs::u8path(target));
    WriteFileBytes(fs::u8path(target + ".bak"), "older backup");

    EXPECT_THROW(AtomicWriteAsync(target, "first try", false), IoFailure);
    // Repeated to show that a failed write leaves nothing behind that changes the outcome of the
    // next one.
    EXPECT_THROW(AtomicWriteAsync(target, "second try", false), IoFailure);
    EXPECT_TRUE(fs::is_directory(fs::u8path(target)));
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "older backup");
    // Each failed write removed its temporary file.
    EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
    EXPECT_EQ(EntryCount(scratch.Path()), 2u);
}

TEST(AtomicWriteTest, EncryptionComesWhileTheTemporaryFileIsEmpty) {
    // The key must never be on disk in the clear, and the moved file is encrypted already.
    struct Case {
        bool Encrypt;
        bool TargetExists;
    };
    for (const Case testCase : {Case{true, true}, Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(testCase.Encrypt ? "encrypted" : "plain");
        SCOPED_TRACE(testCase.TargetExists ? "over a target" : "new target");
        ScratchFolder scratch;
        const std::string target = scratch.File("codex/quorvanta-credentials");
        if (testCase.TargetExists) {
            fs::create_directories(scratch.Path() / "codex");
            WriteFileBytes(fs::u8path(target), "sk+older");
        }
        // Created after the older target was set up and destroyed before the scratch folder, so
        // the log covers the write under test.
        RecordingFileSystem files;
        std::vector<std::uintmax_t> sizesWhenEncrypted;
        files.BeforeEach = [&](const RecordingFileSystem::Call& call) {
            if (call.Name == "EncryptFileForUser") {
                // Measured in the hook because it runs just before the encryption; once the write
                // is over, the file has its content and its final name.
                sizesWhenEncrypted.push_back(fs::file_size(fs::u8path(call.Path)));
            }
        };
        AtomicWriteAsync(target, "sk+secret", testCase.Encrypt);
        EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "sk+secret");

        // Where the first call of that name on that path (any path when empty) came.
        const auto& calls = files.Calls;
        auto position = [&](const std::string& name, const std::string& path) {
            const auto found = std::find_if(calls.begin(), calls.end(), [&](const auto& call) {
                return call.Name == name && (path.empty() || call.Path == path);
            });
            // When nothing matches, this is calls.size(), one past the last index. The plain case
            // below relies on that to say "never called", and the encrypted case checks for it
            // before comparing positions.
            return static_cast<std::size_t>(found - calls.begin());
        };
        if (!testCase.Encrypt) {
            EXPECT_EQ(position("EncryptFileForUser", ""), calls.size());
            continue;
        }
        // Once, on the file that was empty then.
        ASSERT_EQ(sizesWhenEncrypted.size(), 1u);
        EXPECT_EQ(sizesWhenEncrypted.front(), 0u);
        // The index is valid because the hook has just been shown to have seen one encryption, and
        // a call is logged before its hook runs.
        const RecordingFileSystem::Call& encryption = calls[position("EncryptFileForUser", "")];
        // The file moved over the target is the one encrypted.
        const auto move = std::find_if(calls.begin(), calls.end(), [&](const auto& call) {
            // Chosen by its destination, so that a move to another name, such as the backup's,
            // cannot be taken for it.
            return call.Name == "MoveFileReplacing" && call.To == target;
        });
        // ASSERT leaves the test here, so the end iterator is not dereferenced below.
        ASSERT_NE(move, calls.end()) << "no move over the target";
        EXPECT_EQ(move->Path, encryption.Path);
        // No byte went into it before.
        const std::size_t firstWrite = position("WriteIntoFile", encryption.Path);
        ASSERT_LT(firstWrite, calls.size()) << "no write into " << encryption.Path;
        EXPECT_LT(position("EncryptFileForUser", ""), firstWrite);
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
            // A trial run without failures yields the list of steps, so the loop below follows the
            // implementation instead of a fixed count. The inner block ends this recorder before
            // the next one is set up.
            ScratchFolder scratch;
            RecordingFileSystem files;
            AtomicWriteAsync(prepare(scratch), "new", encrypt);
            steps = files.Calls;
        }
        // Numbers count from 1 as in FailCallNumber, while the list counts from 0. Every round
        // starts from a newly prepared folder, so only the names of the steps are carried over,
        // not their paths.
        for (std::size_t number = 1; number <= steps.size(); ++number) {
            const std::string& name = steps[number - 1].Name;
            SCOPED_TRACE(name);
            ScratchFolder scratch;
            const std::string target = prepare(scratch);
            RecordingFileSystem files;
            // A copy or a write may break off with its file in place.
            files.FailCallNumber(number, name == "CopyFileToNew" || name == "WriteIntoFile");
            try {
                AtomicWriteAsync(target, "new", encrypt);
                // Reached only if the write returned normally, which means that the injected
                // failure was swallowed.
                ADD_FAILURE() << "no failure";
            } catch (const IoFailure& failure) {
                // rfind with position 0 tests for a prefix. The caller must get the failure of the
                // step itself, not one from the cleanup that followed it.
                EXPECT_EQ(std::string(failure.what()).rfind("Injected failure of " + name, 0), 0u)
                    << failure.what();
            }
            // The target keeps its content at every step. When the final move fails, the backup
            // has already been replaced, so both files then hold "previous\n".
            EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "previous\n");
            // Only the last step, the move, comes after the backup was replaced.
            EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")),
                      number == steps.size() ? "previous\n" : "older\n");
            EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
            EXPECT_EQ(EntryCount(scratch.Path()), 2u);
        }
    }
}

// Each kind of old backup would betray a write into the existing file differently: through the
// hard link it would reach the target's own data, through the symbolic link a foreign file, and
// the read-only file would refuse it.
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
                // Both names now stand for one file with a link count of 2; the count of 1 checked
                // below shows that the backup has become a file of its own.
                fs::create_hard_link(fs::u8path(target), backup);
                break;
            case Kind::ReadOnly:
                // Wine does not enforce read-only on rename, so under Wine this case passes
                // whether or not the attribute is cleared first; real Windows refuses the move.
                WriteFileBytes(backup, "older");
                MakeReadOnly(backup);
                break;
            case Kind::SymbolicLink:
                WriteFileBytes(elsewhere, "not ours");
                fs::create_symlink(elsewhere, backup);
                break;
        }

        AtomicWriteAsync(target, "new", false);
        EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "new");
        EXPECT_EQ(ReadFileBytes(backup), "previous");
        // symlink_status does not follow links, so a symbolic link still standing at the backup's
        // name would fail here even if it led to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(backup)));
        EXPECT_EQ(fs::hard_link_count(backup), 1u);
        if (testCase.Backup == Kind::SymbolicLink) {
            // The backup's name must have been given to a new file, with the file the link pointed
            // to left out of it.
            EXPECT_EQ(ReadFileBytes(elsewhere), "not ours");
        }
        EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
    }
}

TEST(AtomicWriteTest, ReadOnlyBackupSharedWithAnotherFileLeavesThatFileAsItWas) {
    // The other name may be the user's own file: its attribute is not ours to clear. Wine
    // replaces the read-only ".bak" anyway (it does not enforce read-only on rename) and shows
    // whether the attribute of the shared file was cleared; real Windows refuses the move, and
    // the write fails with the target as it was.
    ScratchFolder scratch;
    const std::string target = scratch.File("opencode.json");
    const fs::path backup = fs::u8path(target + ".bak");
    const fs::path other = scratch.Path() / "mine.json";
    WriteFileBytes(fs::u8path(target), "previous");
    WriteFileBytes(other, "not ours");
    MakeReadOnly(other);
    // Both names share one set of data and attributes, so whatever is done to the file through
    // ".bak" can be read back through "mine.json".
    fs::create_hard_link(other, backup);

    // Records which of the two accepted outcomes took place; outside Windows a failure is reported
    // as an error in the handler.
    bool completed = false;
    try {
        AtomicWriteAsync(target, "new", false);
        completed = true;
    } catch (const IoFailure& failure) {
#ifndef _WIN32
        ADD_FAILURE() << failure.what();
#endif
    }
    EXPECT_EQ(ReadFileBytes(other), "not ours");
    EXPECT_TRUE(IsReadOnly(other));
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), completed ? "new" : "previous");
    if (completed) {
        EXPECT_EQ(ReadFileBytes(backup), "previous");
        EXPECT_EQ(fs::hard_link_count(backup), 1u);
        // Replacing ".bak" took one of the two names away from the shared file, so its count falls
        // from 2 to 1 and its content stays.
        EXPECT_EQ(fs::hard_link_count(other), 1u);
    }
    EXPECT_TRUE(TemporaryFiles(fs::u8path(target)).empty());
    for (const fs::path& path : {other, backup}) {
        // The error paths differ in what is left, so each name is checked first. If the move was
        // refused, both names still lead to the same read-only file.
        if (fs::exists(path)) {
            MakeWritable(path);
        }
    }
}

TEST(AtomicWriteTest, NameThatTakesTheTemporarySuffixIsBackedUpToo) {
    // The longest name to which the temporary suffix still fits (file names of at most 255
    // characters): the backup's own temporary file must fit as well.
    ScratchFolder scratch;
    // The suffix ".tmp-" with 32 digits takes 37 characters, which leaves 218. Adding the suffix
    // after ".bak" would give 218 + 4 + 37 = 259, so the backup's temporary name has to be formed
    // in a shorter way.
    const std::string target = scratch.File(std::string(255 - 37, 'n'));
    WriteFileBytes(fs::u8path(target), "current\r\n");
    WriteFileBytes(fs::u8path(target + ".bak"), "older\n");
    AtomicWriteAsync(target, "new", false);
    EXPECT_EQ(ReadFileBytes(fs::u8path(target)), "new");
    EXPECT_EQ(ReadFileBytes(fs::u8path(target + ".bak")), "current\r\n");
    EXPECT_EQ(EntryCount(scratch.Path()), 2u);
}

TEST(AtomicWriteTest, BackupCopyNeverWritesOverAnExistingName) {
    // The copy only ever goes to a new temporary name; whatever stands there is left alone.
    enum class Kind { File, SymbolicLink };
    struct Case {
        const char* Name;
        Kind Destination;
    };
    const Case cases[] = {
        {"file", Kind::File},
#ifndef _WIN32
        {"symbolic link", Kind::SymbolicLink},
#endif
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.Name);
        ScratchFolder scratch;
        const std::string source = scratch.File("config.toml");
        // The primitive is called directly with a name fixed here, because the collision could not
        // be arranged with a name that the write picks itself.
        const std::string copy = scratch.File("config.toml.tmp-copy");
        const fs::path destination = fs::u8path(copy);
        const fs::path elsewhere = scratch.Path() / "elsewhere";
        WriteFileBytes(fs::u8path(source), "source bytes");
        WriteFileBytes(elsewhere, "not ours");
        if (testCase.Destination == Kind::File) {
            WriteFileBytes(destination, "standing there");
        } else {
            // The link leads to an existing file, so a copy that followed it would overwrite
            // "elsewhere".
            fs::create_symlink(elsewhere, destination);
        }
        EXPECT_THROW(files::CopyFileToNew(source, copy), IoFailure);
        // Reading follows the link, so in that case the bytes are those of "elsewhere"; the check
        // of is_symlink below shows that the link itself was not replaced by a file.
        EXPECT_EQ(ReadFileBytes(destination),
                  testCase.Destination == Kind::File ? "standing there" : "not ours");
        EXPECT_EQ(ReadFileBytes(elsewhere), "not ours");
        EXPECT_EQ(fs::is_symlink(destination), testCase.Destination == Kind::SymbolicLink);
    }
}

}  // namespace
}  // namespace quorvanta
