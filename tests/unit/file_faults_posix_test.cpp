// Real system calls made to fail one at a time by the preloaded fault library
// (tests/support/fault_shim.c, which the Linux build has alone), and real links.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "support/recording_file_system.hpp"
#include "support/test_support.hpp"
#include "toolconfig/file_utilities.hpp"
#include "toolconfig/opencode_writer.hpp"

namespace quorvanta {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::ScratchFolder;
using testing::WriteFileBytes;

// While it lives, the nth call of that name (or of any, for "*") on a path that matches the
// pattern fails with the error; nth 0 only logs the calls, and no nth fails every one.
class InjectedFault {
  public:
    // The settings are environment variables, shared by the whole process, so two of these must
    // not live at once: the second would overwrite the first one's settings, and whichever ends
    // first would clear them for both. A missing nth is passed as an empty value, which stays
    // distinct from "0". setenv copies its arguments, so the temporary strings may go at once.
    InjectedFault(const char* call, const std::string& pattern, int error,
                  std::optional<int> nth = std::nullopt)
        : log_(logFolder_.File("calls.log")) {
        ::setenv("QUORVANTA_FAULT_PATH", pattern.c_str(), 1);
        ::setenv("QUORVANTA_FAULT_NTH", nth ? std::to_string(*nth).c_str() : "", 1);
        ::setenv("QUORVANTA_FAULT_ERRNO", std::to_string(error).c_str(), 1);
        // A log of its own also makes the library count afresh.
        ::setenv("QUORVANTA_FAULT_LOG", log_.c_str(), 1);
        ::setenv("QUORVANTA_FAULT_CALL", call, 1);
    }
    // The body runs before the members are destroyed, so the variables that name the log are gone
    // before its folder is. It also runs when the tested call throws, so later checks and tests
    // meet no leftover fault.
    ~InjectedFault() {
        for (const char* name :
             {"QUORVANTA_FAULT_CALL", "QUORVANTA_FAULT_PATH", "QUORVANTA_FAULT_NTH",
              "QUORVANTA_FAULT_ERRNO", "QUORVANTA_FAULT_LOG"}) {
            ::unsetenv(name);
        }
    }
    // A copy would clear the shared variables when it ended, while the original was still in use.
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;

    // The matching calls as the library logged them: "<n> <call> <path>...[ FAILED]".
    std::vector<std::string> Calls() const {
        std::vector<std::string> lines;
        // If no log was written, the stream fails to open, the loop ends at once and the result is
        // empty. The log lies in a folder owned by this object, so callers must fetch the lines
        // before it ends.
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    // Whether a call failed; false also when the library is not loaded at all.
    bool Fired() const {
        for (const std::string& line : Calls()) {
            // " FAILED" is 7 characters with its space. The length test comes first because size()
            // - 7 is unsigned and would wrap round on a shorter line.
            if (line.size() >= 7 && line.compare(line.size() - 7, 7, " FAILED") == 0) {
                return true;
            }
        }
        return false;
    }

  private:
    // Must stay declared before log_, whose initializer asks this folder for the path; members are
    // initialized in order of declaration.
    ScratchFolder logFolder_;
    std::string log_;
};

constexpr const char* kNotPreloaded =
    "no call failed: is the fault library in LD_PRELOAD (ctest sets it)?";

mode_t ModeOf(const std::string& path) {
    // Zeroed first, so a failed stat records a test failure and yields mode 0 instead of stray
    // bits. The tests call this after their fault has ended, since it makes a stat call itself.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::vector<std::string> TemporaryFilesIn(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Looks for the marker anywhere in the last path component, so the text around it may
        // vary, and a folder name further up does not count.
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

std::string Reason(int error) {
    // Copied into a string at once, because a later strerror call may overwrite the buffer it
    // returns.
    return std::strerror(error);
}

TEST(FileFaultsPosixTest, ExistenceTestFailsUnlessTheSystemSaysNothingIsThere) {
    struct Case {
        int Error;
        bool NoFile;
    };
    const Case cases[] = {{EIO, false},   {EACCES, false},    {ENOMEM, false},
                          {ELOOP, false}, {EOVERFLOW, false}, {ENAMETOOLONG, false},
                          {ENOENT, true}, {ENOTDIR, true}};
    for (const Case& testCase : cases) {
        SCOPED_TRACE(Reason(testCase.Error));
        ScratchFolder scratch;
        const std::string auth = scratch.File("auth.json");
        // The object has a member, so an empty result below can come only from taking the file as
        // missing, not from reading it.
        WriteFileBytes(auth, R"({"other": {"type": "api", "key": "o-1"}})");
        {
            InjectedFault fault("stat", auth, testCase.Error, 1);
            if (testCase.NoFile) {
                EXPECT_TRUE(ReadJsonObjectAsync(auth).Empty());
            } else {
                try {
                    ReadJsonObjectAsync(auth);
                    ADD_FAILURE() << "read as a missing file";
                } catch (const IoFailure& failure) {
                    EXPECT_EQ(failure.what(), "Could not find out whether a file exists at '" +
                                                  auth + "': " + Reason(testCase.Error));
                }
            }
            EXPECT_TRUE(fault.Fired()) << kNotPreloaded;
        }
        // With ENOENT or ENOTDIR the second stat would say that there is nothing to back up, which
        // is no failure, so the throw expected below does not apply.
        if (testCase.NoFile) {
            continue;
        }
        // Before the backup: the first stat of the target reads its mode, the second decides.
        const std::string config = scratch.File("config.toml");
        WriteFileBytes(config, "previous");
        // Differs from the target's bytes, so a backup made in spite of the failure would show.
        WriteFileBytes(config + ".bak", "older");
        {
            InjectedFault fault("stat", config, testCase.Error, 2);
            EXPECT_THROW(AtomicWriteAsync(config, "new", false), IoFailure);
            EXPECT_TRUE(fault.Fired()) << kNotPreloaded;
        }
        EXPECT_EQ(ReadFileBytes(config), "previous");
        EXPECT_EQ(ReadFileBytes(config + ".bak"), "older");
        EXPECT_EQ(TemporaryFilesIn(scratch.Path()), std::vector<std::string>{});
    }
}

TEST(FileFaultsPosixTest, UnreadableModeOfTheReplacedFileFailsBeforeAnyByte) {
    for (const int error : {EIO, EACCES}) {
        SCOPED_TRACE(Reason(error));
        ScratchFolder scratch;
        // Another provider's key: the file must stay its owner's alone.
        const std::string target = scratch.File("opencode.json");
        const std::string earlier = R"({"provider": {"other": {"options": {"apiKey": "k"}}}})";
        WriteFileBytes(target, earlier);
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        testing::RecordingFileSystem files;
        {
            InjectedFault fault("stat", target, error, 1);
            try {
                AtomicWriteAsync(target, "{}", false);
                ADD_FAILURE() << "no failure";
            } catch (const IoFailure& failure) {
                EXPECT_EQ(failure.what(),
                          "Could not read the permissions of '" + target + "': " + Reason(error));
            }
            EXPECT_TRUE(fault.Fired()) << kNotPreloaded;
        }
        // back() on an empty vector is undefined, so this has to stop the test first.
        ASSERT_FALSE(files.Calls.empty());
        // With the creation as the last recorded call, no write into the new file can have
        // followed it.
        EXPECT_EQ(files.Calls.back().Name, "CreateEmptyFile");
        EXPECT_EQ(ReadFileBytes(target), earlier);
        EXPECT_EQ(ModeOf(target), 0600u);
        EXPECT_EQ(TemporaryFilesIn(scratch.Path()), std::vector<std::string>{});
    }
}

TEST(FileFaultsPosixTest, EverySystemCallFailingInTurnKeepsTheEarlierBytesAndModes) {
    struct Case {
        bool Encrypt;
        mode_t Mode;
    };
    for (const Case& testCase : {Case{true, 0600}, Case{false, 0640}}) {
        SCOPED_TRACE(testCase.Encrypt ? "encrypted" : "plain");
        // Runs before the InjectedFault is made, so its own calls are neither counted nor failed,
        // and the numbers of the logging run fit the later runs. The explicit chmod sets the modes
        // whatever the umask is.
        auto prepare = [&](const ScratchFolder& scratch) {
            std::string target = scratch.File("home/quorvanta-credentials");
            fs::create_directories(scratch.Path() / "home");
            WriteFileBytes(target, "sk-previous");
            WriteFileBytes(target + ".bak", "sk-older");
            for (const std::string& path : {target, target + ".bak"}) {
                EXPECT_EQ(::chmod(path.c_str(), testCase.Mode), 0);
            }
            return target;
        };
        std::size_t count = 0;
        {
            ScratchFolder scratch;
            const std::string target = prepare(scratch);
            InjectedFault logged("*", scratch.Path().string() + "/*", EIO, 0);
            AtomicWriteAsync(target, "sk-new", testCase.Encrypt);
            count = logged.Calls().size();
        }
        // An empty log, as without the library, would otherwise let the loop below run zero times
        // and pass.
        ASSERT_GT(count, 10u);
        for (std::size_t nth = 1; nth <= count; ++nth) {
            ScratchFolder scratch;
            const std::string target = prepare(scratch);
            // A run may survive a failed call. Both outcomes are accepted, but the files must then
            // match the one that was reported.
            bool completed = false;
            std::vector<std::string> calls;
            {
                InjectedFault fault("*", scratch.Path().string() + "/*", EIO,
                                    static_cast<int>(nth));
                try {
                    AtomicWriteAsync(target, "sk-new", testCase.Encrypt);
                    completed = true;
                } catch (const IoFailure&) {
                }
                calls = fault.Calls();
                EXPECT_TRUE(fault.Fired()) << kNotPreloaded;
            }
            // Calls count from 1 and the vector from 0, so call 3 is calls[2]. The number alone is
            // shown if the run logged fewer lines.
            SCOPED_TRACE(calls.size() >= nth ? calls[nth - 1] : "call " + std::to_string(nth));
            const std::string now = ReadFileBytes(target);
            const std::string backup = ReadFileBytes(target + ".bak");
            if (completed) {
                EXPECT_EQ(now, "sk-new");
                EXPECT_EQ(backup, "sk-previous");
            } else {
                EXPECT_EQ(now, "sk-previous");
                // The failure may come before or after the backup is replaced, so either
                // generation is right here, but nothing else, such as a half-written one.
                EXPECT_TRUE(backup == "sk-older" || backup == "sk-previous") << backup;
            }
            EXPECT_EQ(ModeOf(target), testCase.Mode);
            EXPECT_EQ(ModeOf(target + ".bak"), testCase.Mode);
            EXPECT_EQ(TemporaryFilesIn(scratch.Path()), std::vector<std::string>{});
        }
    }
}

TEST(FileFaultsPosixTest, LinkLoopIsNoMissingFile) {
    ScratchFolder scratch;
    const OpenCodeFolders folders{scratch.File("config"), scratch.File("data")};
    fs::create_directories(folders.Config);
    const std::string preferred = folders.Config + "/opencode.jsonc";
    // The relative target resolves within the link's own folder, so the link points to itself and
    // following it gives ELOOP.
    fs::create_symlink("opencode.jsonc", preferred);
    // A readable file that the writer could wrongly turn to if it took the loop for a missing
    // file.
    WriteFileBytes(folders.Config + "/opencode.json", R"({"theme": "dark"})");
    const std::string loop =
        "Could not find out whether a file exists at '" + preferred + "': " + Reason(ELOOP);

    try {
        ReadJsonObjectAsync(preferred);
        ADD_FAILURE() << "read as a missing file";
    } catch (const IoFailure& failure) {
        EXPECT_EQ(failure.what(), loop);
    }
    EXPECT_THROW(AtomicWriteAsync(preferred, "{}", false), IoFailure);
    auto model = std::make_shared<QuorvantaModel>();
    model->Quorvanta =
        QuorvantaMetadata{"quorvanta", std::nullopt, "m", std::nullopt, std::nullopt};
    try {
        ConfigureOpenCodeAsync("https://e", "key", {model}, folders);
        ADD_FAILURE() << "the other file was written";
    } catch (const IoFailure& failure) {
        EXPECT_EQ(failure.what(), loop);
    }
    // is_symlink looks at the link itself, so it can answer here, where following the link would
    // fail.
    EXPECT_TRUE(fs::is_symlink(preferred));
    EXPECT_EQ(ReadFileBytes(folders.Config + "/opencode.json"), R"({"theme": "dark"})");
    // The link and opencode.json: neither a backup nor a temporary file was added.
    EXPECT_EQ(std::distance(fs::directory_iterator(folders.Config), fs::directory_iterator()), 2);
    // This test never creates the data folder, so its absence shows that the run stopped before
    // writing there.
    EXPECT_FALSE(fs::exists(folders.Data));
}

}  // namespace
}  // namespace quorvanta
