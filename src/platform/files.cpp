/*
 * Sends the file operations to the file system in standIn, or to the system's when it is null.
 * Most pass straight through; WriteNewFile puts creation, encryption and writing together and
 * cleans up after a failure. The choice is looked up on each call, so a ScopedFileSystem takes
 * effect at once.
 */
#include "platform/files.hpp"

namespace quorvanta::files {

namespace {

// Null: the system's.
FileSystem* standIn = nullptr;

FileSystem& Current() {
    return standIn != nullptr ? *standIn : SystemFileSystem();
}

}  // namespace

std::string ReadAllBytes(const std::string& path) {
    return Current().ReadAllBytes(path);
}

bool FileExists(const std::string& path) {
    return Current().FileExists(path);
}

void CreateDirectoryChain(const std::string& folder) {
    Current().CreateDirectoryChain(folder);
}

void WriteNewFile(const std::string& path, std::string_view bytes, bool ownerOnly,
                  const std::string& keepModeOf) {
    FileSystem& system = Current();
    // Outside the try: when creation itself fails, nothing is removed.
    system.CreateEmptyFile(path, ownerOnly, keepModeOf);
    try {
        if (ownerOnly) {
            system.EncryptFileForUser(path);
        }
        system.WriteIntoFile(path, bytes);
    } catch (...) {
        // Swallows its own failure, so the rethrow still carries the original one.
        RemoveFileQuietly(path);
        throw;
    }
}

void CopyFileToNew(const std::string& from, const std::string& to) {
    Current().CopyFileToNew(from, to);
}

void MoveFileReplacing(const std::string& from, const std::string& to) {
    Current().MoveFileReplacing(from, to);
}

void ReplaceBackup(const std::string& from, const std::string& to) {
    Current().ReplaceBackup(from, to);
}

void RemoveFileQuietly(const std::string& path) noexcept {
    try {
        Current().RemoveFile(path);
    } catch (...) {
    }
}

// Remembering the previous one lets scopes nest, provided they end in reverse order.
ScopedFileSystem::ScopedFileSystem(FileSystem& replacement) : previous_(standIn) {
    standIn = &replacement;
}

ScopedFileSystem::~ScopedFileSystem() {
    standIn = previous_;
}

}  // namespace quorvanta::files
