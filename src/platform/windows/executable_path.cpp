#include "platform/executable_path.hpp"

#include <windows.h>

#include "common/failure.hpp"
#include "platform/windows/win_text.hpp"

namespace quorvanta {

std::string GetExecutablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw IoFailure("Could not determine the executable's path: " +
                            win::SystemMessage(GetLastError()));
        }
        // A full buffer means the path may have been cut: grow and ask again.
        if (length < buffer.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(length);
            return win::FromWide(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace quorvanta
