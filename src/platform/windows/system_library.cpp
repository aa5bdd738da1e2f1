#include "platform/windows/system_library.hpp"

namespace quorvanta::win {

FARPROC SystemFunction(const wchar_t* library, const char* name) {
    // A loaded DLL stays loaded for the process's lifetime; loading it again only counts up.
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

}  // namespace quorvanta::win
