#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/failure.hpp"

namespace quorvanta::files {

namespace {

[[noreturn]] void ThrowErrno(const std::string& action, const std::string& path, int error) {
    throw IoFailure(action + " '" + path + "': " + std::strerror(error));
}

// Sole owner of a descriptor. The destructor covers the exception paths and ignores the result of
// close, so code that has written data must call Close itself.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now so that a failing close (a late write error) is seen.
    int Close() {
        const int result = ::close(fd_);
        // Keeps the destructor from closing the same number again, which by then may belong to
        // another open file. It happens even when close failed.
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so each round continues at the first unwritten
        // byte: after 4096 of 10000, the next call offers 5904.
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("Could not write", path, errno);
        }
        done += static_cast<std::size_t>(written);
    }
}

std::string ReadAll(int fd, const std::string& path) {
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("Could not read", path, errno);
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// Opens an existing file for reading; a folder is refused like a missing file's open.
int OpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ThrowErrno("Could not open", path, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        // When fstat fails, info is still all zero and does not look like a folder, so errno is
        // chosen. The value is taken before close can change it.
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        ThrowErrno("Could not open", path, error);
    }
    return fd;
}

enum class Creation { CreateOrTruncate, NewOnly };

// Creates the file with the given permission bits in place before any byte. NewOnly fails
// where anything stands already, a link included, and leaves that alone.
int CreateWithMode(const std::string& path, mode_t mode, bool exactMode, Creation creation) {
    const int flags =
        creation == Creation::NewOnly ? O_CREAT | O_EXCL | O_NOFOLLOW : O_CREAT | O_TRUNC;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags, mode);
    if (fd < 0) {
        ThrowErrno("Could not create", path, errno);
    }
    // The file may have existed with other bits, and the umask may have cut some.
    if (exactMode && ::fchmod(fd, mode) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        ThrowErrno("Could not set the permissions of", path, error);
    }
    return fd;
}

// The answers by which the system says that nothing stands at a path.
bool IsNoSuchFile(int error) {
    return error == ENOENT || error == ENOTDIR;
}

class SystemFiles final : public FileSystem {
  public:
    std::string ReadAllBytes(const std::string& path) override;
    bool FileExists(const std::string& path) override;
    void CreateDirectoryChain(const std::string& folder) override;
    void CreateEmptyFile(const std::string& path, bool ownerOnly,
                         const std::string& keepModeOf) override;
    void EncryptFileForUser(const std::string&) override {}
    void WriteIntoFile(const std::string& path, std::string_view bytes) override;
    void CopyFileToNew(const std::string& from, const std::string& to) override;
    void MoveFileReplacing(const std::string& from, const std::string& to) override;
    // A rename replaces the name itself: a link is not followed, and the older file's own
    // permission bits do not matter.
    void ReplaceBackup(const std::string& from, const std::string& to) override {
        MoveFileReplacing(from, to);
    }
    void RemoveFile(const std::string& path) override;
};

}  // namespace

FileSystem& SystemFileSystem() {
    static SystemFiles files;
    return files;
}

bool SystemFiles::FileExists(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return !S_ISDIR(info.st_mode);
    }
    const int error = errno;
    if (IsNoSuchFile(error)) {
        return false;
    }
    ThrowErrno("Could not find out whether a file exists at", path, error);
}

void SystemFiles::CreateDirectoryChain(const std::string& folder) {
    if (folder.empty()) {
        throw IoFailure("Could not create the folder: the path is empty.");
    }
    std::size_t pos = 0;
    while (pos <= folder.size()) {
        std::size_t next = folder.find('/', pos);
        if (next == std::string::npos) {
            next = folder.size();
        }
        if (next > 0 && folder[next - 1] != '/') {
            const std::string prefix = folder.substr(0, next);
            if (::mkdir(prefix.c_str(), 0777) != 0) {
                const int error = errno;
                struct stat info {};
                if (error != EEXIST || ::stat(prefix.c_str(), &info) != 0) {
                    ThrowErrno("Could not create the folder", prefix, error);
                }
                if (!S_ISDIR(info.st_mode)) {
                    ThrowErrno("Could not create the folder", prefix, ENOTDIR);
                }
            }
        }
        pos = next + 1;
    }
}

void SystemFiles::CreateEmptyFile(const std::string& path, bool ownerOnly,
                                  const std::string& keepModeOf) {
    mode_t mode = 0666;
    bool exactMode = false;
    if (ownerOnly) {
        mode = 0600;
        exactMode = true;
    } else if (!keepModeOf.empty()) {
        struct stat model {};
        if (::stat(keepModeOf.c_str(), &model) == 0) {
            if (!S_ISDIR(model.st_mode)) {
                mode = model.st_mode & 0777;
                exactMode = true;
            }
        } else if (const int error = errno; !IsNoSuchFile(error)) {
            // The default bits could open up a file that was its owner's alone.
            ThrowErrno("Could not read the permissions of", keepModeOf, error);
        }
    }
    FileDescriptor fd(CreateWithMode(path, mode, exactMode, Creation::CreateOrTruncate));
    if (fd.Close() != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        ThrowErrno("Could not create", path, error);
    }
}

void SystemFiles::WriteIntoFile(const std::string& path, std::string_view bytes) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) {
        ThrowErrno("Could not open", path, errno);
    }
    WriteAll(fd.Get(), bytes, path);
    if (fd.Close() != 0) {
        ThrowErrno("Could not write", path, errno);
    }
}

void SystemFiles::CopyFileToNew(const std::string& from, const std::string& to) {
    FileDescriptor source(OpenForReading(from));
    struct stat info {};
    if (::fstat(source.Get(), &info) != 0) {
        ThrowErrno("Could not read", from, errno);
    }
    // The copy has the source's bits before any byte, so the copy of a secret is never
    // readable by others.
    FileDescriptor target(CreateWithMode(to, info.st_mode & 0777, true, Creation::NewOnly));
    WriteAll(target.Get(), ReadAll(source.Get(), from), to);
    if (target.Close() != 0) {
        ThrowErrno("Could not write", to, errno);
    }
}

void SystemFiles::MoveFileReplacing(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        ThrowErrno("Could not move '" + from + "' to", to, errno);
    }
}

void SystemFiles::RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        ThrowErrno("Could not remove", path, errno);
    }
}

std::string SystemFiles::ReadAllBytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw IoFailure("Could not open '" + path + "': " + std::strerror(errno));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            throw IoFailure("Could not read '" + path + "': " + std::strerror(error));
        }
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return bytes;
}

// Only puts the working folder in front: "." and ".." parts and links are not resolved, and the
// file need not exist.
std::string GetFullPath(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            ThrowErrno("Could not find the full path of", path, errno);
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string full(buffer.data());
    // The working folder can be "/" itself, which already ends in a slash: "x" then becomes "/x",
    // not "//x".
    if (full.back() != '/') {
        full += '/';
    }
    return full + path;
}

std::string NewGuidHex() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw IoFailure(std::string("Could not get random bytes: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    // Sets the version 4 and variant bits of a random UUID: 0xB7 becomes 0x47 here, and 0xFF
    // becomes 0xBF in the next line.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        // High half first, so 0x4f gives "4f"; 16 bytes make 32 digits without hyphens.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

}  // namespace quorvanta::files
