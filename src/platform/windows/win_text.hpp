#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// Conversions between the program's UTF-8 and the wide strings of the Win32 API.
namespace quorvanta::win {

// UTF-8 (or the given code page) to UTF-16; invalid input becomes U+FFFD.
std::wstring ToWide(std::string_view text, UINT codePage = CP_UTF8);
// UTF-16 to UTF-8 (or the given code page); unpaired surrogates become U+FFFD.
std::string FromWide(std::wstring_view text, UINT codePage = CP_UTF8);

// The system's text for an error code, without the trailing line break; module names a DLL
// whose message table to use (for example winhttp.dll), or null for the system's.
std::string SystemMessage(DWORD error, const wchar_t* module = nullptr);

}  // namespace quorvanta::win
