#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace quorvanta::testing {

// The system's file primitives with every call recorded, standing in front of them while it
// lives. One chosen call can be made to fail, and a hook can look at the files before each.
class RecordingFileSystem final : public files::FileSystem {
  public:
    struct Call {
        std::string Name;  // the primitive's name, "FileExists", "MoveFileReplacing", ...
        std::string Path;
        std::string To;  // the destination of a copy or a move, else empty
        bool operator==(const Call&) const = default;
    };

    RecordingFileSystem();

    std::vector<Call> Calls;
    // Runs before each call is carried out.
    std::function<void(const Call&)> BeforeEach;

    // The call with this number (counted from 1 over all calls) fails with an IoFailure:
    // instead of the system's call, or right after it (a copy or a write that breaks off
    // once its destination was created).
    void FailCallNumber(std::size_t number, bool afterTheSystemCall = false);
    // The nth call of that name on a path that ends with the suffix fails instead.
    void FailCall(const std::string& name, const std::string& pathSuffix, std::size_t nth = 1);
    // The message of the failure it raises.
    static std::string FailureMessage(const Call& call);

    std::string ReadAllBytes(const std::string& path) override;
    bool FileExists(const std::string& path) override;
    void CreateDirectoryChain(const std::string& folder) override;
    void CreateEmptyFile(const std::string& path, bool ownerOnly,
                         const std::string& keepModeOf) override;
    void EncryptFileForUser(const std::string& path) override;
    void WriteIntoFile(const std::string& path, std::string_view bytes) override;
    void CopyFileToNew(const std::string& from, const std::string& to) override;
    void MoveFileReplacing(const std::string& from, const std::string& to) override;
    void ReplaceBackup(const std::string& from, const std::string& to) override;
    void RemoveFile(const std::string& path) override;

  private:
    // Records the call and runs it on the system, failing where asked.
    template <typename Run>
    auto Carry(const Call& call, Run run);

    std::function<bool(const Call&)> fails_;
    bool failAfter_ = false;
    files::FileSystem& system_;
    files::ScopedFileSystem standIn_;
};

}  // namespace quorvanta::testing
