/*
 * Puts a recorder in front of the file primitives: each override packs its name and paths into a
 * Call and hands Carry a lambda that runs the same primitive on system_. Carry logs the call,
 * decides whether it is the one to fail, runs the test's hook and then the primitive. Both setters
 * write the same fails_ and failAfter_, so a new choice of failure replaces the earlier one.
 */
#include "support/recording_file_system.hpp"

#include <memory>
#include <type_traits>

#include "common/failure.hpp"

namespace quorvanta::testing {

// Members are built in the order of their declaration, so standIn_ comes last, when the log and
// system_ are ready, and is destroyed first.
RecordingFileSystem::RecordingFileSystem() : system_(files::SystemFileSystem()), standIn_(*this) {}

void RecordingFileSystem::FailCallNumber(std::size_t number, bool afterTheSystemCall) {
    // Carry has logged the call by now, so the first one sees a size of 1. Calls after the failed
    // one have higher numbers and run normally.
    fails_ = [this, number](const Call&) { return Calls.size() == number; };
    failAfter_ = afterTheSystemCall;
}

void RecordingFileSystem::FailCall(const std::string& name, const std::string& pathSuffix,
                                   std::size_t nth) {
    // Shared, because std::function may copy the lambda and the copies must count together.
    auto seen = std::make_shared<std::size_t>(0);
    fails_ = [=](const Call& call) {
        // The length test comes first, so the subtraction cannot wrap; an empty suffix matches any
        // path.
        const bool matches = call.Name == name && call.Path.size() >= pathSuffix.size() &&
                             call.Path.compare(call.Path.size() - pathSuffix.size(),
                                               pathSuffix.size(), pathSuffix) == 0;
        // Only matching calls raise the count: with nth 2 the first match passes, the second fails
        // and later ones pass.
        return matches && ++*seen == nth;
    };
    failAfter_ = false;
}

std::string RecordingFileSystem::FailureMessage(const Call& call) {
    return "Injected failure of " + call.Name + " '" + call.Path + "'";
}

template <typename Run>
auto RecordingFileSystem::Carry(const Call& call, Run run) {
    Calls.push_back(call);
    const bool fail = fails_ && fails_(call);
    if (BeforeEach) {
        BeforeEach(call);
    }
    if (fail && !failAfter_) {
        throw IoFailure(FailureMessage(call));
    }
    // A void result cannot be held in a variable until the failure is raised, hence the two
    // branches.
    if constexpr (std::is_void_v<decltype(run())>) {
        run();
        if (fail) {
            throw IoFailure(FailureMessage(call));
        }
    } else {
        auto result = run();
        if (fail) {
            throw IoFailure(FailureMessage(call));
        }
        return result;
    }
}

std::string RecordingFileSystem::ReadAllBytes(const std::string& path) {
    return Carry({"ReadAllBytes", path, ""}, [&] { return system_.ReadAllBytes(path); });
}

bool RecordingFileSystem::FileExists(const std::string& path) {
    return Carry({"FileExists", path, ""}, [&] { return system_.FileExists(path); });
}

void RecordingFileSystem::CreateDirectoryChain(const std::string& folder) {
    Carry({"CreateDirectoryChain", folder, ""}, [&] { system_.CreateDirectoryChain(folder); });
}

void RecordingFileSystem::CreateEmptyFile(const std::string& path, bool ownerOnly,
                                          const std::string& keepModeOf) {
    Carry({"CreateEmptyFile", path, ""},
          [&] { system_.CreateEmptyFile(path, ownerOnly, keepModeOf); });
}

void RecordingFileSystem::EncryptFileForUser(const std::string& path) {
    Carry({"EncryptFileForUser", path, ""}, [&] { system_.EncryptFileForUser(path); });
}

void RecordingFileSystem::WriteIntoFile(const std::string& path, std::string_view bytes) {
    Carry({"WriteIntoFile", path, ""}, [&] { system_.WriteIntoFile(path, bytes); });
}

void RecordingFileSystem::CopyFileToNew(const std::string& from, const std::string& to) {
    Carry({"CopyFileToNew", from, to}, [&] { system_.CopyFileToNew(from, to); });
}

void RecordingFileSystem::MoveFileReplacing(const std::string& from, const std::string& to) {
    Carry({"MoveFileReplacing", from, to}, [&] { system_.MoveFileReplacing(from, to); });
}

void RecordingFileSystem::ReplaceBackup(const std::string& from, const std::string& to) {
    Carry({"ReplaceBackup", from, to}, [&] { system_.ReplaceBackup(from, to); });
}

void RecordingFileSystem::RemoveFile(const std::string& path) {
    Carry({"RemoveFile", path, ""}, [&] { system_.RemoveFile(path); });
}

}  // namespace quorvanta::testing
