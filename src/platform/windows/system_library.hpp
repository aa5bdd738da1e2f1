#pragma once

#include <windows.h>

namespace quorvanta::win {

// A function of a system DLL, loaded from System32 on first use; null when the DLL or the
// function is missing. Key print mode needs none of these DLLs, so the executable does not
// import them and starts without loading them.
FARPROC SystemFunction(const wchar_t* library, const char* name);

template <typename Function>
Function SystemFunctionAs(const wchar_t* library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(SystemFunction(library, name)));
}

}  // namespace quorvanta::win
