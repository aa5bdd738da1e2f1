/*
 * Asks the shell for the profile directory and returns it as UTF-8, or nothing when no path can be
 * had. Both system functions are looked up at run time through win::SystemFunctionAs instead of
 * being linked.
 */
#include "platform/known_folders.hpp"

#include <windows.h>

#include <shlobj.h>

#include <cwchar>

#include "platform/windows/system_library.hpp"
#include "text/utf.hpp"

namespace quorvanta {

std::optional<std::string> QuerySystemKnownFolder(KnownFolder folder, const Environment&) {
    const KNOWNFOLDERID* id = &FOLDERID_Profile;
    switch (folder) {
        case KnownFolder::Profile:
            break;
    }
    using GetKnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
    using FreeTaskMemory = void(WINAPI*)(LPVOID);
    // Looked up once, on the first call. A null result is kept as well, so a failed lookup is not
    // tried again.
    static const auto getPath =
        win::SystemFunctionAs<GetKnownFolderPath>(L"shell32.dll", "SHGetKnownFolderPath");
    static const auto freeMemory =
        win::SystemFunctionAs<FreeTaskMemory>(L"ole32.dll", "CoTaskMemFree");
    if (getPath == nullptr || freeMemory == nullptr) {
        return std::nullopt;  // as when the system yields no path
    }
    PWSTR path = nullptr;
    const HRESULT result = getPath(*id, 0, nullptr, &path);
    std::optional<std::string> answer;
    if (SUCCEEDED(result) && path != nullptr) {
        answer = text::Utf16ToUtf8(
            std::u16string_view(reinterpret_cast<const char16_t*>(path), std::wcslen(path)));
    }
    // Comes after the conversion, which still reads this buffer, and runs whether or not the query
    // succeeded.
    freeMemory(path);
    return answer;
}

}  // namespace quorvanta
