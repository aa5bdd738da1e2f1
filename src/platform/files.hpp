#pragma once

#include <string>
#include <string_view>

// File operations. Paths are UTF-8; every failure is an IoFailure naming the path and the
// system's reason. They go through the current FileSystem, the system's unless a test has
// stood another in front of it (ScopedFileSystem).
namespace quorvanta::files {

// Whole file; others may read it meanwhile but not write it (Windows share mode; Linux has
// no mandatory locks). A folder or a missing file is a failure.
std::string ReadAllBytes(const std::string& path);

// True for an existing file that is not a folder; false for a folder, an empty path and
// when the system answers that nothing stands there (Linux: ENOENT, ENOTDIR; Windows: file
// or path not found, or a name that cannot exist). Any other answer is a failure: a file
// that may be there must not be taken for a missing one.
bool FileExists(const std::string& path);

// Creates the folder and every missing folder above it; folders that exist are left alone.
// An empty path, or a file standing where a folder must be, fails.
void CreateDirectoryChain(const std::string& folder);

// Creates or truncates the file and writes the bytes; others may read it meanwhile but not
// write it. Its protection is in place before the first byte: on Linux the permission bits
// (0600 with ownerOnly, else those of the file at keepModeOf when one stands there, else the
// default for a new file; when those of keepModeOf cannot be read the call fails before
// creating anything), on Windows the per-user encryption with ownerOnly. A failure after the
// file was created removes it again.
void WriteNewFile(const std::string& path, std::string_view bytes, bool ownerOnly,
                  const std::string& keepModeOf);

// Copies the file to a new name; a file or a link standing there already is a failure and is
// left alone (CopyFileExW failing if it exists, which carries attributes and encryption over;
// on Linux an exclusive creation that follows no link, with the source's permission bits
// before any byte).
void CopyFileToNew(const std::string& from, const std::string& to);

// Moves the file over an existing destination (MoveFileExW replace + copy allowed; rename).
void MoveFileReplacing(const std::string& from, const std::string& to);

// Moves a new backup copy over the older backup, replacing whatever stands there rather
// than writing through it: a link is replaced, not followed, and on Windows a read-only
// older backup loses that attribute first (unless other names share it), since a move
// cannot replace a read-only file there.
void ReplaceBackup(const std::string& from, const std::string& to);

// Removes the file, for clean-up after a failure: whatever goes wrong is ignored, since the
// failure that called for it is the one to report. Only ever given the program's own new
// temporary files.
void RemoveFileQuietly(const std::string& path) noexcept;

// Path as an absolute one (GetFullPathNameW; relative to the current folder on Linux).
std::string GetFullPath(const std::string& path);

// 32 lowercase hex digits of a new random GUID (CoCreateGuid; a random version 4 UUID from
// the kernel's random source on Linux).
std::string NewGuidHex();

// The platform's primitives behind the operations above, one system operation each, so that
// a test can watch their order or make one of them fail.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    virtual std::string ReadAllBytes(const std::string& path) = 0;
    virtual bool FileExists(const std::string& path) = 0;
    virtual void CreateDirectoryChain(const std::string& folder) = 0;
    // An empty file with the permission bits of WriteNewFile (Linux; Windows: a plain one).
    virtual void CreateEmptyFile(const std::string& path, bool ownerOnly,
                                 const std::string& keepModeOf) = 0;
    // Per-user encryption of the file (EncryptFileW on its full path; Linux: nothing, the
    // file is owner-only from its creation). Applied while the file is still empty: the
    // conversion of a file with content can leave the clear text behind on the disk.
    virtual void EncryptFileForUser(const std::string& path) = 0;
    // The bytes into the existing, empty file.
    virtual void WriteIntoFile(const std::string& path, std::string_view bytes) = 0;
    virtual void CopyFileToNew(const std::string& from, const std::string& to) = 0;
    virtual void MoveFileReplacing(const std::string& from, const std::string& to) = 0;
    virtual void ReplaceBackup(const std::string& from, const std::string& to) = 0;
    // One of the program's own new temporary files; on Windows a read-only one (the copy of a
    // read-only file) loses that attribute when the removal is refused for it.
    virtual void RemoveFile(const std::string& path) = 0;
};

FileSystem& SystemFileSystem();

// Stands a file system in front of the current one for its lifetime (tests).
class ScopedFileSystem {
  public:
    explicit ScopedFileSystem(FileSystem& replacement);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

  private:
    FileSystem* previous_;
};

}  // namespace quorvanta::files
