/*
 * Decodes and encodes text between UTF-8, UTF-16 and UTF-32, and trims white space by whole
 * characters. NextCodePoint is the one UTF-8 decoder: validation, repair, conversion to UTF-16 and
 * trimming step through their input with it, so they agree on where a broken sequence ends.
 * AppendUtf8 is its counterpart for output. DecodeTextWithBom picks a decoder from the leading
 * bytes and hands it the text without the mark. The functions share no state, and bad input
 * becomes U+FFFD rather than an error.
 */
#include "text/utf.hpp"

#include <cstdint>

namespace quorvanta::text {

namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Above U+FFFF the code point is split into a surrogate pair of ten bits each. U+1F600 leaves
// 0xF600 after the subtraction, which gives 0xD83D and 0xDE00.
void AppendUtf16(std::u16string& out, char32_t codePoint) {
    if (codePoint >= 0x10000) {
        codePoint -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(codePoint));
    }
}

// Only assembles the code units; surrogates are paired or replaced by Utf16ToUtf8. The caller has
// already cut off the byte-order mark.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    std::string out = Utf16ToUtf8(units);
    if (i < bytes.size()) {
        AppendUtf8(out, kReplacementCharacter);  // a dangling odd byte
    }
    return out;
}

std::string DecodeUtf32(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 3 < bytes.size(); i += 4) {
        std::uint32_t value = 0;
        for (int k = 0; k < 4; ++k) {
            // Bytes are taken from the most significant down in either order, so little-endian 41
            // 00 00 00 is read backwards and yields 0x41.
            auto byte = static_cast<unsigned char>(bytes[i + (bigEndian ? k : 3 - k)]);
            value = (value << 8) | byte;
        }
        bool valid = value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        AppendUtf8(out, valid ? static_cast<char32_t>(value) : kReplacementCharacter);
    }
    // One to three bytes left over at the end become a single replacement character.
    if (i < bytes.size()) {
        AppendUtf8(out, kReplacementCharacter);
    }
    return out;
}

}  // namespace

std::string ToValidUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // NextCodePoint moves pos by at least one byte even on bad input, so the loop ends. One
        // bad byte can grow to three, so the reserved size is only a starting point.
        AppendUtf8(out, NextCodePoint(bytes, pos));
    }
    return out;
}

namespace {

// substr clamps to the text's length, so text shorter than the prefix compares unequal instead of
// failing.
bool StartsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

}  // namespace

// The caller must ensure pos < utf8.size(), because the lead byte is read unchecked.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos) {
    auto lead = static_cast<unsigned char>(utf8[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // The second byte's range depends on the lead byte, which rules out overlong forms,
    // surrogates and values above U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence, so they are replaced one at
        // a time.
        ++pos;
        return kReplacementCharacter;
    }
    std::size_t i = 1;
    for (; i < length; ++i) {
        if (pos + i >= utf8.size()) {
            break;
        }
        auto byte = static_cast<unsigned char>(utf8[pos + i]);
        bool inRange = i == 1 ? (byte >= low && byte <= high) : IsContinuation(byte);
        if (!inRange) {
            break;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    if (i < length) {
        // The byte that broke the sequence is not consumed. For E2 82 41, pos moves by two and the
        // next call returns the 0x41.
        pos += i;  // the maximal invalid subpart becomes one replacement character
        return kReplacementCharacter;
    }
    pos += length;
    return value;
}

// Does not check its argument: a surrogate would be encoded as three bytes of invalid UTF-8, so
// callers replace those first.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        std::size_t start = pos;
        char32_t cp = NextCodePoint(bytes, pos);
        // A genuine U+FFFD is three bytes; a replacement for bad input is not.
        if (cp == kReplacementCharacter && bytes.substr(start, 3) != "\xEF\xBF\xBD") {
            return false;
        }
    }
    return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input, since a sequence of up to three bytes gives one unit and four bytes
    // give two.
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        AppendUtf16(out, NextCodePoint(utf8, pos));
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t unit = utf16[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            // Reverses the split in AppendUtf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Only this unit is replaced; the one after it is examined on its own in the next
            // round.
            AppendUtf8(out, kReplacementCharacter);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string DecodeTextWithBom(std::string_view bytes) {
    // UTF-32 LE must be tested before UTF-16 LE: its mark starts with the same two bytes.
    if (StartsWith(bytes, std::string_view("\xFF\xFE\x00\x00", 4))) {
        return DecodeUtf32(bytes.substr(4), false);
    }
    // The explicit length matters: built from the bare literal, the view would stop at the first
    // zero byte, be empty and match every input.
    if (StartsWith(bytes, std::string_view("\x00\x00\xFE\xFF", 4))) {
        return DecodeUtf32(bytes.substr(4), true);
    }
    if (StartsWith(bytes, "\xEF\xBB\xBF")) {
        return ToValidUtf8(bytes.substr(3));
    }
    if (StartsWith(bytes, "\xFF\xFE")) {
        return DecodeUtf16(bytes.substr(2), false);
    }
    if (StartsWith(bytes, "\xFE\xFF")) {
        return DecodeUtf16(bytes.substr(2), true);
    }
    return ToValidUtf8(bytes);
}

bool IsWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The result is a view into the argument and must not outlive it. For " a b " begin is 1 and end
// is 4, giving "a b"; if all is white space, end stays equal to begin and the view is empty.
std::string_view TrimWhiteSpace(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t next = begin;
        if (!IsWhiteSpace(NextCodePoint(utf8, next))) {
            break;
        }
        begin = next;
    }
    // Walk forward so that multi-byte characters are decoded whole; remember the end of the
    // last character that is not white space.
    std::size_t end = begin;
    std::size_t pos = begin;
    while (pos < utf8.size()) {
        if (!IsWhiteSpace(NextCodePoint(utf8, pos))) {
            end = pos;
        }
    }
    return utf8.substr(begin, end - begin);
}

// Invalid bytes decode to U+FFFD, which is not white space, so text containing them is not blank.
bool IsBlank(std::string_view utf8) {
    return TrimWhiteSpace(utf8).empty();
}

}  // namespace quorvanta::text
