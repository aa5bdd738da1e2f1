/*
 * Checks how configuration text becomes a JsonObject, mostly by a round trip: a test writes exact
 * bytes into a ScratchFolder, reads them with ReadJsonObjectAsync and compares what RenderJson
 * makes of the result. A mismatch can therefore come from the reader or from the writer. Syntax
 * faults go straight to ParseJsonText, where the message is compared with its position; lines and
 * bytes in it count from 0. The tests share no state, since those that write files make their own
 * folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/failure.hpp"
#include "support/test_support.hpp"
#include "toolconfig/file_utilities.hpp"
#include "toolconfig/json_text.hpp"

namespace quorvanta {
namespace {

using testing::ScratchFolder;

using testing::Crlf;

// Numbers must come back as spelled: 1.50 keeps its zero and the 30-digit integer all its digits,
// which a double could not hold. Both "dup" members survive in order, so the object acts as a list
// of members, not as a map.
TEST(JsonReaderTest, RoundTripKeepsMembersNumbersAndOrderButNotCommentsOrLayout) {
    const JsonObject object =
        ReadJsonObjectAsync(testing::TestDataPath("json_reader_roundtrip.jsonc").string());
    // RenderJson ends its lines with CR LF while the raw string is written with plain line breaks,
    // so the expected text has to pass through Crlf first.
    EXPECT_EQ(RenderJson(object), Crlf(R"({
  "$schema": "https://opencode.ai/config.json",
  "numbers": [
    1.50,
    1e3,
    -0,
    0.1E+2,
    123456789012345678901234567890,
    -2.5e-7
  ],
  "escaped": "A/\u0022\t\u00E9\uD83D\uDE00 \u003C/script\u003E",
  "zeta": {
    "nested": {
      "k": null
    }
  },
  "alpha": [
    true,
    false,
    null
  ],
  "dup": 1,
  "dup": 2,
  "empty": {},
  "list": []
})"));
}

// The same document in each encoding that a byte-order mark can select.
std::string Encode(const std::u32string& text, const std::string& encoding) {
    // Each branch puts the byte-order mark first, encoded like the text itself. The last branch
    // takes every name not matched before it, so a misspelt name would give big-endian UTF-32
    // instead of an error.
    std::string bytes;
    // Appends one 16-bit unit in the chosen byte order: the mark 0xFEFF becomes FF FE when little
    // is true and FE FF otherwise.
    auto unit16 = [&](char16_t unit, bool little) {
        const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += little ? low : high;
        bytes += little ? high : low;
    };
    if (encoding == "utf-8") {
        bytes = "\xEF\xBB\xBF";
        for (char32_t c : text) {
            if (c < 0x80) {
                bytes += static_cast<char>(c);
            } else if (c < 0x800) {
                // Two bytes carry 5 and 6 bits: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
                bytes += static_cast<char>(0xC0 | (c >> 6));
                bytes += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                bytes += static_cast<char>(0xE0 | (c >> 12));
                bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 gives F0 9F 98 80.
                bytes += static_cast<char>(0xF0 | (c >> 18));
                bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    } else if (encoding == "utf-16le" || encoding == "utf-16be") {
        const bool little = encoding == "utf-16le";
        unit16(0xFEFF, little);
        for (char32_t c : text) {
            if (c >= 0x10000) {
                // Characters above U+FFFF need a surrogate pair made from the 20 bits left after
                // subtracting 0x10000: U+1F600 leaves 0xF600, whose upper ten bits give D83D and
                // lower ten DE00.
                unit16(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), little);
                unit16(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)), little);
            } else {
                unit16(static_cast<char16_t>(c), little);
            }
        }
    } else {
        const bool little = encoding == "utf-32le";
        // The mark goes through the same loop as the text. In little-endian order it is FF FE 00
        // 00, which starts with the UTF-16 mark FF FE, so a reader has to look for the longer mark
        // first.
        for (char32_t c : std::u32string(1, 0xFEFF) + text) {
            for (int i = 0; i < 4; ++i) {
                const int shift = little ? 8 * i : 8 * (3 - i);
                bytes += static_cast<char>((c >> shift) & 0xFF);
            }
        }
    }
    return bytes;
}

// The text has a character of two UTF-8 bytes, one of four, a comment with a non-ASCII letter and
// a trailing comma. All five encodings must lead to the same output, with the comment and the
// comma gone and 1.0 kept as written.
TEST(JsonReaderTest, ByteOrderMarkSelectsTheEncoding) {
    const std::u32string text = U"{\"name\": \"Caf\u00E9 \U0001F600\", // \u00FC\n \"n\": 1.0,}";
    const std::string expected =
        "{\r\n  \"name\": \"Caf\\u00E9 \\uD83D\\uDE00\",\r\n  \"n\": 1.0\r\n}";
    ScratchFolder scratch;
    for (const char* encoding : {"utf-8", "utf-16le", "utf-16be", "utf-32le", "utf-32be"}) {
        SCOPED_TRACE(encoding);
        const std::string path = scratch.File(std::string(encoding) + ".json");
        testing::WriteFileBytes(std::filesystem::u8path(path), Encode(text, encoding));
        EXPECT_EQ(RenderJson(ReadJsonObjectAsync(path)), expected);
    }
}

TEST(JsonReaderTest, InvalidUtf8BecomesReplacementCharacter) {
    ScratchFolder scratch;
    const std::string path = scratch.File("bad.json");
    testing::WriteFileBytes(std::filesystem::u8path(path), "{\"a\": \"x\xFFy\"}");
    EXPECT_EQ(RenderJson(ReadJsonObjectAsync(path)), "{\r\n  \"a\": \"x\\uFFFDy\"\r\n}");
}

TEST(JsonReaderTest, MissingFileOrFolderReadsAsEmptyObjectAndCreatesNothing) {
    ScratchFolder scratch;
    EXPECT_TRUE(ReadJsonObjectAsync(scratch.File("missing/none.json")).Empty());
    std::filesystem::create_directory(scratch.Path() / "folder.json");
    EXPECT_TRUE(ReadJsonObjectAsync(scratch.File("folder.json")).Empty());
    // The one entry is folder.json, made by the test itself. A second one would mean that reading
    // missing/none.json had created its parent folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// These texts are valid JSON, so the parser accepts them and the refusal concerns only the kind of
// the root value. It has its own failure type, and the message must begin with the path exactly as
// it was passed in.
TEST(JsonReaderTest, ValueOtherThanObjectNamesThePath) {
    ScratchFolder scratch;
    for (const char* content : {"null", "[]", "[1, 2]", "5", "\"text\"", "true", " false // x"}) {
        SCOPED_TRACE(content);
        const std::string path = scratch.File("value.json");
        testing::WriteFileBytes(std::filesystem::u8path(path), content);
        try {
            ReadJsonObjectAsync(path);
            ADD_FAILURE() << "no failure";
        } catch (const InvalidOperationFailure& failure) {
            EXPECT_EQ(failure.what(), path + " must contain a JSON object.");
        }
    }
}

struct ParseFailureCase {
    // A plain C string ends at its first NUL, so inputs that contain one cannot be rows of these
    // tables; NulByteIsNoEndOfText builds them with an explicit length.
    const char* Text;
    const char* Message;  // empty: only the kind is checked
};

TEST(JsonReaderTest, NumbersBeyondTheRangeOfADoubleKeepTheirText) {
    // A number of 400 digits, well beyond the largest double of about 1.8e308. At the other end,
    // 1.5e-400 is too small for a double and would turn into 0 if it were converted.
    const std::string digits = "1" + std::string(399, '7');
    // The quote in the comment and the number-like texts in strings must stay untouched.
    const std::string content = "// it's \"quoted\n{\"a\": 1e400, \"b\": [-1e400, " + digits +
                                ", 1.5e-400, 12], \"s\": \"1e400 -1e400\", /* \" */ \"c\": " + "-" +
                                digits + "E+00400,}";
    ScratchFolder scratch;
    const std::string path = scratch.File("huge.json");
    testing::WriteFileBytes(std::filesystem::u8path(path), content);
    EXPECT_EQ(RenderJson(ReadJsonObjectAsync(path)),
              Crlf("{\n  \"a\": 1e400,\n  \"b\": [\n    -1e400,\n    " + digits +
                   ",\n    1.5e-400,\n    12\n  ],\n  \"s\": \"1e400 -1e400\",\n  \"c\": -" +
                   digits + "E+00400\n}"));
}

// A huge number before the fault must neither hide it nor shift its position. In the first row the
// array opens at byte 6, 1e400 fills bytes 7 to 11 and 1.2.3 starts at 14, so the second dot,
// where the valid number 1.2 ends, is byte 17.
TEST(JsonReaderTest, MalformedNumberNextToAHugeOneFailsWhereItIs) {
    const ParseFailureCase cases[] = {
        {"{\"a\": [1e400, 1.2.3]}",
         "Missing a comma or ']' after an array element. LineNumber: 0 | BytePositionInLine: 17."},
        {"{\"a\": 1e400,\n \"b\": 01}",
         "Missing a comma or '}' after an object member. LineNumber: 1 | BytePositionInLine: 7."},
        {"{\"a\": -.5, \"b\": 1e400}", "Invalid value. LineNumber: 0 | BytePositionInLine: 7."},
        {"{\"a\": 1e400\n \"b\": 1}",
         "Missing a comma or '}' after an object member. LineNumber: 1 | BytePositionInLine: 1."},
        // Not one valid token: the tokenizer's own refusal stands.
        {"{\"a\": 1e400.5}",
         "Number too big to be stored in double. LineNumber: 0 | BytePositionInLine: 6."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Text);
        try {
            ParseJsonText(testCase.Text);
            ADD_FAILURE() << "no failure";
        } catch (const JsonParseFailure& failure) {
            // Making a std::string of the expected message ensures that the characters are
            // compared and not two pointers.
            EXPECT_EQ(failure.what(), std::string(testCase.Message));
        }
    }
}

TEST(JsonReaderTest, StrictSyntaxFailsWithProblemAndPosition) {
    const ParseFailureCase cases[] = {
        {"", "The document is empty. LineNumber: 0 | BytePositionInLine: 0."},
        {" \r\n\t ", "The document is empty. LineNumber: 1 | BytePositionInLine: 2."},
        {"// only a comment\n/* and another */",
         "The document is empty. LineNumber: 1 | BytePositionInLine: 17."},
        {"{\n  \"a\": 1\n  \"b\": 2\n}",
         "Missing a comma or '}' after an object member. LineNumber: 2 | BytePositionInLine: 2."},
        {"{\"a\": 1} x",
         "The document root must not be followed by other values. LineNumber: 0 | "
         "BytePositionInLine: 9."},
        {"{'a': 1}", ""},
        {"{a: 1}", ""},
        {"{\"a\": NaN}", ""},
        {"{\"a\": Infinity}", ""},
        {"{\"a\": 01}", ""},
        {"{\"a\": 1.}", ""},
        {"{\"a\": .5}", ""},
        {"{\"a\": +1}", ""},
        {"{\"a\": \"tab\there\"}", ""},
        {"{\"a\": \"\\x41\"}", ""},
        {"{\"a\": [1,,]}", ""},
        {"{,}", ""},
        {"{\"a\": 1,,}", ""},
        {"{\"a\": 1} /* open", ""},
        {"# not a comment\n{}", ""},
        {"{}\n{}", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.Text);
        try {
            ParseJsonText(testCase.Text);
            ADD_FAILURE() << "no failure";
        } catch (const JsonParseFailure& failure) {
            if (*testCase.Message != 0) {
                EXPECT_EQ(failure.what(), std::string(testCase.Message));
            }
        }
    }
}

TEST(JsonReaderTest, NulByteIsNoEndOfText) {
    // The length is passed because a string built from the literal alone would stop at the NUL. A
    // parser that stopped there too would see just "{}" and accept it.
    EXPECT_THROW(ParseJsonText(std::string("{}\0{}", 5)), JsonParseFailure);
    EXPECT_THROW(ParseJsonText(std::string("{} // c\0x", 9)), JsonParseFailure);
    EXPECT_THROW(ParseJsonText(std::string("{\"a\": \"\0\"}", 10)), JsonParseFailure);
    EXPECT_EQ(ParseJsonText("{\"a\": \"\\u0000\"}").AsObject().Find("a")->AsString(),
              std::string(1, '\0'));
}

// The limit counts objects and arrays together, with the root object as level 1.
TEST(JsonReaderTest, NestingOfSixtyFourLevelsIsReadAndSixtyFiveRefused) {
    // Builds one object around levels - 1 arrays: nested(3) is {"k": [[]]}.
    const auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) {
            text += i == 0 ? "{\"k\": " : "[";
        }
        text += levels > 1 ? std::string(static_cast<std::size_t>(levels - 1), ']') : "";
        return text + "}";
    };
    ScratchFolder scratch;
    const std::string path = scratch.File("deep.json");
    testing::WriteFileBytes(std::filesystem::u8path(path), nested(64));
    const JsonObject read = ReadJsonObjectAsync(path);
    const JsonValue* value = read.Find("k");
    // The value of "k" is the first array. The loop adds one for each array found inside another
    // and stops at the innermost, empty one, so 64 levels less the root object give 63.
    int depth = 1;
    while (value->IsArray() && !value->AsArray().Empty()) {
        value = &value->AsArray()[0];
        ++depth;
    }
    EXPECT_EQ(depth, 63);

    testing::WriteFileBytes(std::filesystem::u8path(path), nested(65));
    try {
        ReadJsonObjectAsync(path);
        ADD_FAILURE() << "no failure";
    } catch (const JsonParseFailure& failure) {
        // The text before the first array takes bytes 0 to 5, so the 64th array, which is level
        // 65, opens at byte 6 + 63 = 69.
        EXPECT_EQ(failure.what(),
                  std::string("The maximum nesting depth of 64 has been exceeded. LineNumber: 0 | "
                              "BytePositionInLine: 69."));
    }
}

}  // namespace
}  // namespace quorvanta
