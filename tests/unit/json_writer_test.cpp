/*
 * Checks the exact text RenderJson produces from values built in memory, so a fault here cannot
 * come from the parser. The helpers Object and Nested build the input; the results are compared
 * with a fixture file or with literals, down to escapes, indentation and CR LF line ends.
 */
#include <gtest/gtest.h>

#include "common/failure.hpp"
#include "support/test_support.hpp"
#include "toolconfig/json_text.hpp"

namespace quorvanta {
namespace {

// Members are appended in the order of the braces, and calls can be nested, so a document in a
// test has the shape of its JSON.
JsonObject Object(std::initializer_list<std::pair<const char*, JsonValue>> members) {
    JsonObject object;
    for (const auto& [name, value] : members) {
        object.AppendMember(name, value);
    }
    return object;
}

TEST(JsonWriterTest, DocumentMatchesFixtureByteForByte) {
    const JsonObject document = Object({
        {"escapes", "\"\\\b\t\n\f\r" + std::string(1, '\0') + "\x01\x1B\x1F\x7F"},
        {"markup", "&'+<>`"},
        {"plain", " !#$%()*,-./09:;=?@AZ[]^_az{|}~"},
        {"beyond ASCII", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        // A pair written as two encoded surrogates, a lone low one, a lone high one and an
        // invalid byte.
        {"surrogates",
         "\xED\xA0\xBD\xED\xB8\x80"
         "\xED\xB0\x80"
         "\xED\xA0\xBD"
         "\xFF"},
        {"key \"quoted\" \xC3\xA9\t+", "value"},
        {"", ""},
        {"empty object", JsonObject()},
        {"empty array", JsonArray()},
        {"literals", JsonArray{true, false, nullptr}},
        {"numbers", Object({{"created", 42},
                            {"negative", -7},
                            {"zero", 0},
                            {"read", JsonValue::NumberFromText("1.50")},
                            {"exponent", JsonValue::NumberFromText("1e3")},
                            {"big", JsonValue::NumberFromText("-12345678901234567890.000E-2")}})},
        {"nested",
         JsonArray{JsonObject(), JsonArray(),
                   Object({{"deep", JsonArray{JsonArray{Object({{"leaf", "C:\\Users"}})}}}}),
                   "last"}},
    });

    // The comparison covers line ends too, so a tool that converts them in the fixture breaks this
    // test.
    EXPECT_EQ(RenderJson(document),
              testing::ReadFileBytes(testing::TestDataPath("json_writer_expected.json")));
}

// An empty container stays on one line even inside another, while one with content puts its items
// on lines of their own, two spaces deeper per level.
TEST(JsonWriterTest, RootAndEmptyContainers) {
    EXPECT_EQ(RenderJson(JsonObject()), "{}");
    EXPECT_EQ(RenderJson(Object({{"a", JsonArray{JsonArray()}}})),
              "{\r\n  \"a\": [\r\n    []\r\n  ]\r\n}");
}

TEST(JsonWriterTest, TypicalValuesOfTheToolFiles) {
    // A key holding "+", a Windows path and an accented display name.
    EXPECT_EQ(RenderJson(Object({{"key", "sk+1"}, {"path", "C:\\Users"}, {"name", "Caf\xC3\xA9"}})),
              "{\r\n  \"key\": \"sk\\u002B1\",\r\n  \"path\": \"C:\\\\Users\",\r\n"
              "  \"name\": \"Caf\\u00E9\"\r\n}");
}

// Starts with the innermost empty array and wraps it levels - 1 times: Nested(3) is [[[]]].
JsonValue Nested(int levels) {
    JsonValue value = JsonArray();
    for (int i = 1; i < levels; ++i) {
        value = JsonArray{value};
    }
    return value;
}

TEST(JsonWriterTest, NestingLimitIsSixtyFourLevels) {
    const std::string written = RenderJson(Nested(64));
    EXPECT_EQ(written.substr(0, 3), "[\r\n");
    // The innermost array has 63 others around it, each adding two spaces, hence 126.
    EXPECT_NE(written.find(std::string(126, ' ') + "[]"), std::string::npos);
    EXPECT_THROW(RenderJson(Nested(65)), InvalidOperationFailure);
}

}  // namespace
}  // namespace quorvanta
