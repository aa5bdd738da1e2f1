#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvanta {

class JsonValue;
struct JsonMember;

// Elements in order.
class JsonArray {
  public:
    JsonArray();
    JsonArray(std::initializer_list<JsonValue> items);
    JsonArray(const JsonArray&);
    JsonArray(JsonArray&&) noexcept;
    JsonArray& operator=(const JsonArray&);
    JsonArray& operator=(JsonArray&&) noexcept;
    ~JsonArray();

    std::size_t Size() const;
    bool Empty() const;
    const JsonValue& operator[](std::size_t index) const;
    JsonValue& operator[](std::size_t index);
    void Append(JsonValue value);

    const std::vector<JsonValue>& Items() const;

    friend bool operator==(const JsonArray& left, const JsonArray& right);

  private:
    std::vector<JsonValue> items_;
};

// Members in order. A document read from a file may hold a member name more than once; such
// an object renders every occurrence in place, but any keyed look-up or set on it fails with
// InvalidArgumentFailure naming the first repeated name, the way a dictionary refuses a key
// added twice.
class JsonObject {
  public:
    JsonObject();
    JsonObject(const JsonObject&);
    JsonObject(JsonObject&&) noexcept;
    JsonObject& operator=(const JsonObject&);
    JsonObject& operator=(JsonObject&&) noexcept;
    ~JsonObject();

    std::size_t Size() const;
    bool Empty() const;
    const std::vector<JsonMember>& Members() const;

    // Appends without looking at the other names: how a reader keeps a file's members, repeats
    // included.
    void AppendMember(std::string name, JsonValue value);

    // The member's value, or nullptr when no member has that exact name.
    const JsonValue* Find(std::string_view key) const;
    JsonValue* Find(std::string_view key);
    bool Contains(std::string_view key) const { return Find(key) != nullptr; }

    // Replaces the value of a present member at its position, or appends a new member last.
    // Returns the stored value, which stays valid until a member is added to this object.
    JsonValue& Set(std::string_view key, JsonValue value);

    friend bool operator==(const JsonObject& left, const JsonObject& right);

  private:
    void ThrowOnRepeatedName() const;

    std::vector<JsonMember> members_;
};

// A number keeps its text: the exact text of a file it was read from, or plain decimal digits
// when the program creates it.
struct JsonNumber {
    std::string Text;
    friend bool operator==(const JsonNumber&, const JsonNumber&) = default;
};

enum class JsonKind { Null, Boolean, Number, String, Array, Object };

class JsonValue {
  public:
    JsonValue() = default;
    JsonValue(std::nullptr_t) {}
    JsonValue(bool value) : data_(value) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) JsonValue(T value)
        : data_(JsonNumber{std::to_string(value)}) {}
    JsonValue(JsonNumber number) : data_(std::move(number)) {}
    JsonValue(std::string text) : data_(std::move(text)) {}
    JsonValue(std::string_view text) : data_(std::string(text)) {}
    JsonValue(const char* text) : data_(std::string(text)) {}
    JsonValue(JsonArray array) : data_(std::move(array)) {}
    JsonValue(JsonObject object) : data_(std::move(object)) {}

    // A number with the given text, which must be valid JSON number syntax.
    static JsonValue NumberFromText(std::string text) {
        return JsonValue(JsonNumber{std::move(text)});
    }

    JsonKind Kind() const { return static_cast<JsonKind>(data_.index()); }
    bool IsNull() const { return Kind() == JsonKind::Null; }
    bool IsBoolean() const { return Kind() == JsonKind::Boolean; }
    bool IsNumber() const { return Kind() == JsonKind::Number; }
    bool IsString() const { return Kind() == JsonKind::String; }
    bool IsArray() const { return Kind() == JsonKind::Array; }
    bool IsObject() const { return Kind() == JsonKind::Object; }

    // Each fails with InvalidOperationFailure when the value is of another kind.
    bool AsBoolean() const;
    const std::string& NumberText() const;
    const std::string& AsString() const;
    const JsonArray& AsArray() const;
    JsonArray& AsArray();
    const JsonObject& AsObject() const;
    JsonObject& AsObject();

    friend bool operator==(const JsonValue&, const JsonValue&) = default;

  private:
    // Order matches JsonKind.
    std::variant<std::nullptr_t, bool, JsonNumber, std::string, JsonArray, JsonObject> data_;
};

struct JsonMember {
    std::string Name;
    JsonValue Value;
    friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

}  // namespace quorvanta
