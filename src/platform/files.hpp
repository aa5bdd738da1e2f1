#pragma once

#include <string>
#include <string_view>

// File primitives. Paths are UTF-8; every failure is an IoFailure naming the path and the
// system's reason.
namespace quorvanta::files {

// Whole file; others may read it meanwhile but not write it (Windows share mode; Linux has
// no mandatory locks). A folder or a missing file is a failure.
std::string ReadAllBytes(const std::string& path);

// True only for an existing regular file; a folder, an empty path or any error is false.
bool FileExists(const std::string& path);

// Creates the folder and every missing folder above it; an empty path fails.
void CreateDirectoryChain(const std::string& folder);

// Creates or truncates the file and writes the bytes. With ownerOnly the file gets mode
// 0600 on Linux before any byte is written (no effect on Windows).
void WriteNewFile(const std::string& path, std::string_view bytes, bool ownerOnly);

// Copies the file over an existing destination (CopyFileExW; Linux keeps the mode).
void CopyFileReplacing(const std::string& from, const std::string& to);

// Moves the file over an existing destination (MoveFileExW replace + copy allowed; rename).
void MoveFileReplacing(const std::string& from, const std::string& to);

// Per-user encryption of the file (EncryptFileW on the full path); on Linux the file is
// made owner-only (0600).
void EncryptFileForUser(const std::string& path);

// Path as an absolute one (GetFullPathNameW; relative to the current folder on Linux).
std::string GetFullPath(const std::string& path);

// 32 lowercase hex digits of a new random GUID (CoCreateGuid; a random UUID on Linux).
std::string NewGuidHex();

}  // namespace quorvanta::files
