/*
 * Checks the conversions between encoded bytes, UTF-8 and UTF-16, along with Unicode white-space
 * handling, by comparing results with exact literals. Malformed input is expected to come back
 * with U+FFFD, the bytes EF BF BD, in place of the bad parts, not to be rejected. The tests share
 * no state, so they can run in any order.
 */
#include "text/utf.hpp"
#include "text/utf16_units.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvanta::text {
namespace {

TEST(DecodeTextWithBom, SelectsTheEncodingByItsMarkAndDropsIt) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    // Rows with embedded zero bytes pass an explicit length, since a plain literal would stop at
    // the first zero. The UTF-32 little-endian mark FF FE 00 00 begins with the UTF-16 one, so the
    // longer mark has to win.
    const Case cases[] = {
        {"no mark", "k\xC3\xA9y", "k\xC3\xA9y"},
        {"utf-8 mark", "\xEF\xBB\xBFkey\r\n", "key\r\n"},
        {"utf-16 le", std::string("\xFF\xFEk\0\xE9\0", 6), "k\xC3\xA9"},
        {"utf-16 be", std::string("\xFE\xFF\0k\0\xE9", 6), "k\xC3\xA9"},
        {"utf-16 le pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"utf-32 le", std::string("\xFF\xFE\0\0k\0\0\0", 8), "k"},
        {"utf-32 be", std::string("\0\0\xFE\xFF\0\0\0k", 8), "k"},
        {"empty", "", ""},
        {"mark only", "\xEF\xBB\xBF", ""},
        {"invalid utf-8 bytes",
         "a\xFF"
         "b\xC3",
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"lone utf-16 surrogate", std::string("\xFF\xFE\x00\xD8k\0", 6), "\xEF\xBF\xBDk"},
        {"odd utf-16 byte", std::string("\xFF\xFEk\0x", 5), "k\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeTextWithBom(c.bytes), c.text) << c.name;
    }
}

TEST(Utf16Conversion, RoundTripsAndReplacesUnpairedSurrogates) {
    EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
    EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    // The surrogate is built from a number because a universal character name cannot denote one.
    // In a valid pair, D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD83D)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDE00))), "\xEF\xBF\xBD");
}

TEST(WellFormedUtf8, ViewsValidTextAndCopiesOnlyToRepair) {
    // Valid text, however long, is the caller's own bytes, not a copy of them.
    const std::string valid = std::string(1000, 'x') + "Caf\xC3\xA9 \xF0\x9F\x98\x80";
    const WellFormedUtf8 same(valid);
    const std::string_view view = same;
    // The casts make a failure print addresses; gtest would otherwise print char pointers as
    // strings.
    EXPECT_EQ(static_cast<const void*>(view.data()), static_cast<const void*>(valid.data()));
    EXPECT_EQ(view.size(), valid.size());

    // A lone surrogate (as a JSON escape decodes it) and a broken sequence are replaced.
    const std::string broken = std::string(1000, 'x') + "a\xED\xB0\x80z\xC3";
    // The three bytes ED B0 80 become a single U+FFFD here, whereas DecodeTextWithBom is expected
    // to give three for ED A0 80.
    const WellFormedUtf8 repaired(broken);
    EXPECT_EQ(std::string_view(repaired), std::string(1000, 'x') + "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

TEST(WhiteSpace, FollowsTheUnicodeWhiteSpaceProperty) {
    for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A,
                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(IsWhiteSpace(c)) << std::hex << static_cast<unsigned>(c);
    }
    // Not White_Space although often treated as such elsewhere.
    for (char32_t c : {0x00, 0x1C, 0x1F, 0x180E, 0x200B, 0xFEFF, 0x41}) {
        EXPECT_FALSE(IsWhiteSpace(c)) << std::hex << static_cast<unsigned>(c);
    }
    // U+3000 and U+0085 take several bytes in UTF-8, so trimming must step by code point from both
    // ends; the inner space stays.
    EXPECT_EQ(TrimWhiteSpace("\xE3\x80\x80 a b\t\xC2\x85"), "a b");
    EXPECT_EQ(TrimWhiteSpace("\xC2\xA0"), "");
    EXPECT_TRUE(IsBlank(""));
    EXPECT_TRUE(IsBlank(" \t\xE3\x80\x80"));
    EXPECT_FALSE(IsBlank(" x "));
    // A lone continuation byte is not white space and is kept.
    EXPECT_EQ(TrimWhiteSpace(" \x80 "), "\x80");
}

}  // namespace
}  // namespace quorvanta::text
