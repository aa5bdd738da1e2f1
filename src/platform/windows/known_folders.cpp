#include "platform/known_folders.hpp"

#include <windows.h>

#include <shlobj.h>

#include <cwchar>

#include "text/utf.hpp"

namespace quorvanta {

std::optional<std::string> QuerySystemKnownFolder(KnownFolder folder, const Environment&) {
    const KNOWNFOLDERID* id = &FOLDERID_Profile;
    switch (folder) {
        case KnownFolder::RoamingAppData:
            id = &FOLDERID_RoamingAppData;
            break;
        case KnownFolder::LocalAppData:
            id = &FOLDERID_LocalAppData;
            break;
        case KnownFolder::Profile:
            break;
    }
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(*id, 0, nullptr, &path);
    std::optional<std::string> answer;
    if (SUCCEEDED(result) && path != nullptr) {
        answer = text::Utf16ToUtf8(
            std::u16string_view(reinterpret_cast<const char16_t*>(path), std::wcslen(path)));
    }
    CoTaskMemFree(path);
    return answer;
}

}  // namespace quorvanta
