/*
 * Holds a JSON document as a tree in which each value owns its array or object, so copying a value
 * copies everything beneath it. Objects are plain vectors of members: a keyed look-up scans them
 * in order, after a check that no name repeats, while appending, listing and comparing skip that
 * check. The typed accessors test the kind before they touch the variant, so a mismatch surfaces
 * as this program's own failure and not as a variant exception.
 */
#include "toolconfig/json_document.hpp"

#include <unordered_set>

#include "common/failure.hpp"

namespace quorvanta {

// Defaulted here and not in the header, because copying or destroying the vector needs the
// complete JsonValue, which is only declared where the class stands.
JsonArray::JsonArray() = default;
JsonArray::JsonArray(std::initializer_list<JsonValue> items) : items_(items) {}
JsonArray::JsonArray(const JsonArray&) = default;
JsonArray::JsonArray(JsonArray&&) noexcept = default;
JsonArray& JsonArray::operator=(const JsonArray&) = default;
JsonArray& JsonArray::operator=(JsonArray&&) noexcept = default;
JsonArray::~JsonArray() = default;

std::size_t JsonArray::Size() const {
    return items_.size();
}
bool JsonArray::Empty() const {
    return items_.empty();
}
// The bounds-checked access throws std::out_of_range for an index at or past the size.
const JsonValue& JsonArray::operator[](std::size_t index) const {
    return items_.at(index);
}
JsonValue& JsonArray::operator[](std::size_t index) {
    return items_.at(index);
}
void JsonArray::Append(JsonValue value) {
    items_.push_back(std::move(value));
}
const std::vector<JsonValue>& JsonArray::Items() const {
    return items_;
}

bool operator==(const JsonArray& left, const JsonArray& right) {
    return left.items_ == right.items_;
}

JsonObject::JsonObject() = default;
JsonObject::JsonObject(const JsonObject&) = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(const JsonObject&) = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

std::size_t JsonObject::Size() const {
    return members_.size();
}
bool JsonObject::Empty() const {
    return members_.empty();
}
const std::vector<JsonMember>& JsonObject::Members() const {
    return members_;
}

void JsonObject::AppendMember(std::string name, JsonValue value) {
    members_.push_back(JsonMember{std::move(name), std::move(value)});
}

void JsonObject::ThrowOnRepeatedName() const {
    if (members_.size() < 2) {
        return;
    }
    // The set holds views into the members' names, which stay put because nothing changes the
    // vector during the loop.
    std::unordered_set<std::string_view> seen;
    seen.reserve(members_.size());
    for (const auto& member : members_) {
        if (!seen.insert(member.Name).second) {
            throw InvalidArgumentFailure("An item with the same key has already been added. Key: " +
                                         member.Name + " (Parameter 'key')");
        }
    }
}

const JsonValue* JsonObject::Find(std::string_view key) const {
    ThrowOnRepeatedName();
    for (const auto& member : members_) {
        if (member.Name == key) {
            return &member.Value;
        }
    }
    return nullptr;
}

JsonValue* JsonObject::Find(std::string_view key) {
    return const_cast<JsonValue*>(static_cast<const JsonObject&>(*this).Find(key));
}

// The look-up runs the repeated-name check first, so an object with a repeat throws before
// anything in it changes.
JsonValue& JsonObject::Set(std::string_view key, JsonValue value) {
    if (JsonValue* present = Find(key)) {
        *present = std::move(value);
        return *present;
    }
    members_.push_back(JsonMember{std::string(key), std::move(value)});
    return members_.back().Value;
}

// Order and number text both count: {"a":1,"b":2} differs from the same members swapped, and 1
// differs from 1.0.
bool operator==(const JsonObject& left, const JsonObject& right) {
    return left.members_ == right.members_;
}

namespace {

[[noreturn]] void ThrowWrongKind(const char* wanted) {
    throw InvalidOperationFailure(std::string("The JSON value is not ") + wanted + ".");
}

}  // namespace

bool JsonValue::AsBoolean() const {
    if (!IsBoolean()) {
        ThrowWrongKind("a boolean");
    }
    return std::get<bool>(data_);
}

const std::string& JsonValue::NumberText() const {
    if (!IsNumber()) {
        ThrowWrongKind("a number");
    }
    return std::get<JsonNumber>(data_).Text;
}

const std::string& JsonValue::AsString() const {
    if (!IsString()) {
        ThrowWrongKind("a string");
    }
    return std::get<std::string>(data_);
}

const JsonArray& JsonValue::AsArray() const {
    if (!IsArray()) {
        ThrowWrongKind("an array");
    }
    return std::get<JsonArray>(data_);
}

JsonArray& JsonValue::AsArray() {
    return const_cast<JsonArray&>(static_cast<const JsonValue&>(*this).AsArray());
}

const JsonObject& JsonValue::AsObject() const {
    if (!IsObject()) {
        ThrowWrongKind("an object");
    }
    return std::get<JsonObject>(data_);
}

JsonObject& JsonValue::AsObject() {
    return const_cast<JsonObject&>(static_cast<const JsonValue&>(*this).AsObject());
}

}  // namespace quorvanta
