#include "text/utf16_units.hpp"

#include "text/utf.hpp"

namespace quorvanta {

std::u16string ToUtf16Units(std::string_view utf8) {
    std::u16string units;
    units.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[pos]);
        if (lead == 0xED && pos + 2 < utf8.size()) {
            const auto second = static_cast<unsigned char>(utf8[pos + 1]);
            const auto third = static_cast<unsigned char>(utf8[pos + 2]);
            if (second >= 0xA0 && second <= 0xBF && third >= 0x80 && third <= 0xBF) {
                units.push_back(
                    static_cast<char16_t>(0xD000 | ((second & 0x3F) << 6) | (third & 0x3F)));
                pos += 3;
                continue;
            }
        }
        const char32_t codePoint = text::NextCodePoint(utf8, pos);
        if (codePoint >= 0x10000) {
            const char32_t offset = codePoint - 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(codePoint));
        }
    }
    return units;
}

WellFormedUtf8::WellFormedUtf8(std::string_view utf8) : text_(utf8) {
    if (!text::IsValidUtf8(utf8)) {
        // Through UTF-16 units, so that a surrogate pair written as two encoded halves joins
        // up again and only a lone half becomes U+FFFD.
        repaired_ = text::Utf16ToUtf8(ToUtf16Units(utf8));
        text_ = repaired_;
    }
}

}  // namespace quorvanta
