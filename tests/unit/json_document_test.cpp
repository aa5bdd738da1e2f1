/*
 * Checks how the JSON object keeps its members in order, how it finds them by name and how values
 * guard their kind. Set() and Find() work by key and refuse an object that holds a repeated name,
 * whereas AppendMember() adds without that check and Members() shows what is stored. The tests
 * build objects through the first pair or the second and compare names, order and number text.
 */
#include <gtest/gtest.h>

#include "common/failure.hpp"
#include "toolconfig/json_document.hpp"

namespace quorvanta {
namespace {

// Reads through Members() and not by key, so it also works on an object with repeated names.
std::vector<std::string> Names(const JsonObject& object) {
    std::vector<std::string> names;
    for (const auto& member : object.Members()) {
        names.push_back(member.Name);
    }
    return names;
}

TEST(JsonDocumentTest, SetReplacesInPlaceAndAppendsNewKeysLast) {
    JsonObject object;
    object.Set("a", 1);
    object.Set("b", JsonObject());
    object.Set("c", "three");
    // Find() gives access to the stored value itself, so this changes the object under "b" in
    // place.
    object.Find("b")->AsObject().Set("inner", true);

    // The old value goes whole: nothing of the object under "b" survives.
    object.Set("b", JsonArray{2});
    object.Set("A", nullptr);

    // "b" keeps its second place after being replaced, and "A" is a new key at the end because
    // case matters.
    EXPECT_EQ(Names(object), (std::vector<std::string>{"a", "b", "c", "A"}));
    EXPECT_EQ(*object.Find("b"), JsonValue(JsonArray{2}));
    EXPECT_TRUE(object.Find("A")->IsNull());
    EXPECT_EQ(object.Find("a")->NumberText(), "1");
}

TEST(JsonDocumentTest, KeysAreComparedExactly) {
    JsonObject object;
    object.Set("provider", 1);
    EXPECT_EQ(object.Find("Provider"), nullptr);
    EXPECT_EQ(object.Find("provider "), nullptr);
    EXPECT_EQ(object.Find("provide"), nullptr);
    object.Set("Provider", 2);
    EXPECT_EQ(object.Size(), 2u);
}

// The whole object is checked for repeats on keyed access, so even "x", which occurs once, and
// "absent" fail. The message names "dup" because its second occurrence, at index 3, comes before
// that of "other" at index 4.
TEST(JsonDocumentTest, RepeatedNameFailsEveryKeyedAccessButNotReading) {
    JsonObject object;
    object.AppendMember("x", 1);
    object.AppendMember("dup", 2);
    object.AppendMember("other", 3);
    object.AppendMember("dup", 4);
    object.AppendMember("other", 5);

    const std::string message =
        "An item with the same key has already been added. Key: dup (Parameter 'key')";
    for (const char* key : {"x", "dup", "absent"}) {
        try {
            object.Find(key);
            ADD_FAILURE() << "Find did not fail for " << key;
        } catch (const InvalidArgumentFailure& failure) {
            EXPECT_EQ(failure.what(), message);
        }
        try {
            object.Set(key, 0);
            ADD_FAILURE() << "Set did not fail for " << key;
        } catch (const InvalidArgumentFailure& failure) {
            EXPECT_EQ(failure.what(), message);
        }
    }
    // Every occurrence stays, in its place.
    EXPECT_EQ(Names(object), (std::vector<std::string>{"x", "dup", "other", "dup", "other"}));
    // Index 3 is the second "dup"; its value 4 shows that the failed Set() calls changed nothing
    // there.
    EXPECT_EQ(object.Members()[3].Value.NumberText(), "4");
}

// Asking for the wrong kind throws and never converts, so a string has no number text.
TEST(JsonDocumentTest, WrongKindAccessFails) {
    const JsonValue text("t");
    EXPECT_THROW(text.AsObject(), InvalidOperationFailure);
    EXPECT_THROW(text.NumberText(), InvalidOperationFailure);
    EXPECT_EQ(text.AsString(), "t");
    EXPECT_EQ(JsonValue(false).Kind(), JsonKind::Boolean);
    EXPECT_EQ(JsonValue(-3).NumberText(), "-3");
    // This is 2^53 + 1, which a double cannot hold; going through one would give a text ending in
    // 992.
    EXPECT_EQ(JsonValue(std::int64_t{9007199254740993}).NumberText(), "9007199254740993");
}

}  // namespace
}  // namespace quorvanta
