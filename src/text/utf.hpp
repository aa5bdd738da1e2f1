#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Strings inside the program are UTF-8. These helpers convert where the program counts
// UTF-16 code units or talks to Windows, and decode files by their byte-order mark.
namespace quorvanta::text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes one code point at pos and advances pos. Invalid or truncated sequences,
// overlong forms, surrogates and values above U+10FFFF yield U+FFFD and advance by the
// maximal invalid subpart, as the Unicode standard recommends.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos);

void AppendUtf8(std::string& out, char32_t codePoint);

bool IsValidUtf8(std::string_view bytes);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view bytes);

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Bytes of a text file: UTF-8 unless a byte-order mark (UTF-8, UTF-16 LE/BE, UTF-32 LE/BE)
// selects another encoding; the mark is dropped and invalid sequences become U+FFFD.
std::string DecodeTextWithBom(std::string_view bytes);

// The Unicode White_Space property.
bool IsWhiteSpace(char32_t codePoint);
std::string_view TrimWhiteSpace(std::string_view utf8);
// Empty or white space only.
bool IsBlank(std::string_view utf8);

}  // namespace quorvanta::text
