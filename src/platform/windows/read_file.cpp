/*
 * Reads a whole file into memory as raw bytes, in pieces of up to 65536 bytes, and turns a failed
 * open or read into an IoFailure with the path and the system's message.
 */
#include <windows.h>

#include "common/failure.hpp"
#include "platform/files.hpp"
#include "platform/windows/win_text.hpp"

namespace quorvanta::files {

std::string ReadAllBytes(const std::string& path) {
    HANDLE file = CreateFileW(win::ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw IoFailure("Could not open '" + path + "': " + win::SystemMessage(GetLastError()));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &count, nullptr)) {
            // Saved before CloseHandle, which may change the thread's last error.
            DWORD error = GetLastError();
            CloseHandle(file);
            throw IoFailure("Could not read '" + path + "': " + win::SystemMessage(error));
        }
        // A successful read of zero bytes marks the end of the file.
        if (count == 0)
            break;
        bytes.append(buffer, count);
    }
    CloseHandle(file);
    return bytes;
}

}  // namespace quorvanta::files
