/*
 * Loads a whole file into a string, piece by piece until read reports the end, and throws
 * IoFailure if opening or reading fails.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/failure.hpp"
#include "platform/files.hpp"

namespace quorvanta::files {

std::string ReadAllBytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw IoFailure("Could not open '" + path + "': " + std::strerror(errno));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is repeated and loses nothing.
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // close may change errno, so the cause is saved before it.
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

}  // namespace quorvanta::files
