/*
 * Converts between byte strings and Win32 wide strings, and turns system error codes into readable
 * sentences. UTF-8 goes through the program's own converters, other code pages through the Win32
 * ones. SystemMessage passes its text through FromWide, so it comes back as UTF-8.
 */
#include "platform/windows/win_text.hpp"

#include "text/utf.hpp"

namespace quorvanta::win {

std::wstring ToWide(std::string_view text, UINT codePage) {
    if (codePage == CP_UTF8) {
        std::u16string units = text::Utf8ToUtf16(text);
        // wchar_t has 16 bits on Windows, so the units carry over one for one and surrogate pairs
        // stay whole.
        return std::wstring(units.begin(), units.end());
    }
    // The Win32 converter treats a length of zero as an error, so empty text is answered here.
    if (text.empty())
        return {};
    // The first call has no output buffer and only measures; the second fills a string of exactly
    // that size.
    int size =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string FromWide(std::wstring_view text, UINT codePage) {
    if (codePage == CP_UTF8) {
        return text::Utf16ToUtf8(
            std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
    }
    if (text.empty())
        return {};
    int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                        nullptr, nullptr);
    return bytes;
}

std::string SystemMessage(DWORD error, const wchar_t* module) {
    wchar_t* buffer = nullptr;
    DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    HMODULE source = nullptr;
    if (module != nullptr) {
        // Finds the DLL only if it is already loaded; otherwise the system's table alone is
        // searched.
        source = GetModuleHandleW(module);
        if (source != nullptr)
            flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    DWORD length =
        FormatMessageW(flags, source, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string message;
    if (length != 0 && buffer != nullptr) {
        message = FromWide(std::wstring_view(buffer, length));
        // Trimming and then adding one full stop gives every message the same ending: "Access is
        // denied.\r\n" for code 5 ends up as "Access is denied. (5)".
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                    message.back() == ' ' || message.back() == '.')) {
            message.pop_back();
        }
        message += '.';
    }
    if (buffer != nullptr)
        LocalFree(buffer);
    if (message.empty())
        message = "System error " + std::to_string(error) + ".";
    return message + " (" + std::to_string(error) + ")";
}

}  // namespace quorvanta::win
