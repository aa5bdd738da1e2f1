/*
 * Finds the running program's path by reading the /proc/self/exe link into a buffer that grows
 * until the text fits.
 */
#include "platform/executable_path.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/failure.hpp"

namespace quorvanta {

std::string GetExecutablePath() {
    std::string buffer(256, '\0');
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            throw IoFailure(std::string("Could not read /proc/self/exe: ") + std::strerror(errno));
        }
        // readlink cuts long text silently, so a full buffer may be a truncated path: 256 bytes of
        // 256 means another try with 512.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace quorvanta
