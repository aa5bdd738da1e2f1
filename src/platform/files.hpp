#pragma once

#include <string>
#include <string_view>

// File primitives. Paths are UTF-8; every failure is an IoFailure naming the path and the
// system's reason.
namespace quorvanta::files {

// Whole file; others may read it meanwhile but not write it (Windows share mode; Linux has
// no mandatory locks). A folder or a missing file is a failure.
std::string ReadAllBytes(const std::string& path);

// True for an existing file that is not a folder; a folder, an empty path or any error is
// false.
bool FileExists(const std::string& path);

// Creates the folder and every missing folder above it; folders that exist are left alone.
// An empty path, or a file standing where a folder must be, fails.
void CreateDirectoryChain(const std::string& folder);

// Creates or truncates the file and writes the bytes; others may read it meanwhile but not
// write it. On Linux the file's permission bits are set before any byte is written: 0600
// with ownerOnly, else those of the file at keepModeOf when one stands there, else the
// default for a new file. Windows has no such bits here (encryption comes after the move).
void WriteNewFile(const std::string& path, std::string_view bytes, bool ownerOnly,
                  const std::string& keepModeOf);

// Copies the file over an existing destination (CopyFileExW, which carries attributes and
// encryption over; on Linux the copy gets the source's permission bits before its bytes).
void CopyFileReplacing(const std::string& from, const std::string& to);

// Moves the file over an existing destination (MoveFileExW replace + copy allowed; rename).
void MoveFileReplacing(const std::string& from, const std::string& to);

// Per-user encryption of the file (EncryptFileW on the full path). Nothing on Linux, where
// the owner-only mode was given to the file before its content.
void EncryptFileForUser(const std::string& path);

// Path as an absolute one (GetFullPathNameW; relative to the current folder on Linux).
std::string GetFullPath(const std::string& path);

// 32 lowercase hex digits of a new random GUID (CoCreateGuid; a random version 4 UUID from
// the kernel's random source on Linux).
std::string NewGuidHex();

}  // namespace quorvanta::files
