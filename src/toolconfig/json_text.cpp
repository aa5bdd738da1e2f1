#include "toolconfig/json_text.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <vector>

#include "common/failure.hpp"
#include "text/huge_numbers.hpp"
#include "text/utf16_units.hpp"

namespace quorvanta {

namespace {

// Builds the ordered document from the tokenizer's events and enforces the depth limit.
// The stream may read a copy in which huge numbers were rewritten (same length, same
// offsets): number texts are taken from the original, which ends where the stream stands.
class DocumentBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DocumentBuilder> {
  public:
    DocumentBuilder(const rapidjson::MemoryStream& stream, std::string_view original)
        : stream_(stream), original_(original) {}

    bool Null() { return Add(JsonValue()); }
    bool Bool(bool value) { return Add(JsonValue(value)); }
    // The stream stands just past the number when this is called, so its start is the position
    // less the length. In {"a":1.50} the position is 9 and the length 4, which takes "1.50" from
    // offset 5 of the original.
    bool RawNumber(const char*, rapidjson::SizeType length, bool) {
        const std::size_t end = stream_.Tell();
        return Add(JsonValue::NumberFromText(std::string(original_.substr(end - length, length))));
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        return Add(JsonValue(std::string(text, length)));
    }
    // The name waits in the object's own frame until its value is complete. In {"a":{"b":1}} "a"
    // stays pending in the outer frame while the inner object has a frame of its own. The reader
    // reports keys only inside an object, so the stack is not empty here.
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        stack_.back().PendingName.assign(text, length);
        return true;
    }
    bool StartObject() { return Open(JsonObject()); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(JsonArray()); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    bool DepthExceeded() const { return depthExceeded_; }
    JsonValue TakeRoot() { return std::move(root_); }

  private:
    struct Frame {
        JsonValue Container;
        std::string PendingName;
    };

    bool Open(JsonValue container) {
        // The stack size is the number of containers already open, so 64 levels pass and the 65th
        // opening bracket is refused. Returning false makes the reader stop with a general
        // termination error; the flag lets the caller tell the real cause.
        if (stack_.size() >= static_cast<std::size_t>(kJsonMaxDepth)) {
            depthExceeded_ = true;
            return false;
        }
        stack_.push_back(Frame{std::move(container), {}});
        return true;
    }

    bool Close() {
        // The container is moved out before its frame is destroyed, and the frame must be gone
        // before the value is added, so that the parent, not the container itself, is on top.
        JsonValue done = std::move(stack_.back().Container);
        stack_.pop_back();
        return Add(std::move(done));
    }

    bool Add(JsonValue value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Frame& top = stack_.back();
        if (top.Container.IsObject()) {
            // The pending name may be moved away, since the next key assigns it anew before
            // another value arrives.
            top.Container.AsObject().AppendMember(std::move(top.PendingName), std::move(value));
        } else {
            top.Container.AsArray().Append(std::move(value));
        }
        return true;
    }

    const rapidjson::MemoryStream& stream_;
    std::string_view original_;
    std::vector<Frame> stack_;
    JsonValue root_;
    bool depthExceeded_ = false;
};

[[noreturn]] void ThrowParseFailure(std::string_view text, const std::string& problem,
                                    std::size_t offset) {
    // Only line feeds before the offset count, so CRLF is one break. For a problem at offset 4 of
    // a text whose single line feed is at offset 1, the line is 1, its start 2 and the position in
    // it 2.
    std::size_t line = 0;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    throw JsonParseFailure(problem + " LineNumber: " + std::to_string(line) +
                           " | BytePositionInLine: " + std::to_string(offset - lineStart) + ".");
}

// Numbers as strings is what routes them to RawNumber with their digits intact, instead of to the
// handlers for converted integers and doubles.
constexpr unsigned kToolFileParseFlags = rapidjson::kParseCommentsFlag |
                                         rapidjson::kParseTrailingCommasFlag |
                                         rapidjson::kParseNumbersAsStringsFlag;

void AppendHex4(std::string& out, char16_t unit) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kDigits[(unit >> shift) & 0xF];
    }
}

void AppendJsonString(std::string& out, std::string_view utf8) {
    const std::u16string units = ToUtf16Units(utf8);
    out += '"';
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        switch (unit) {
            case u'\\':
                out += "\\\\";
                continue;
            case u'\b':
                out += "\\b";
                continue;
            case u'\t':
                out += "\\t";
                continue;
            case u'\n':
                out += "\\n";
                continue;
            case u'\f':
                out += "\\f";
                continue;
            case u'\r':
                out += "\\r";
                continue;
            case u'"':
            case u'&':
            case u'\'':
            case u'+':
            case u'<':
            case u'>':
            case u'`':
            case 0x7F:
                AppendHex4(out, unit);
                continue;
            default:
                break;
        }
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() &&
                   units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            AppendHex4(out, unit);
            AppendHex4(out, units[++i]);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its partner stands for no character, so the replacement
            // character is written in its place.
            AppendHex4(out, u'\uFFFD');
        } else {
            // Control characters without a short escape and all remaining units from 0x80 up end
            // here.
            AppendHex4(out, unit);
        }
    }
    out += '"';
}

void AppendLineBreak(std::string& out, int level) {
    out += "\r\n";
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// The level is the number of containers around the value, 0 for the root. It sets both the
// indentation and the depth check.
void AppendValue(std::string& out, const JsonValue& value, int level) {
    switch (value.Kind()) {
        case JsonKind::Null:
            out += "null";
            return;
        case JsonKind::Boolean:
            out += value.AsBoolean() ? "true" : "false";
            return;
        case JsonKind::Number:
            out += value.NumberText();
            return;
        case JsonKind::String:
            AppendJsonString(out, value.AsString());
            return;
        case JsonKind::Array:
        case JsonKind::Object:
            break;
    }
    // Scalars have returned by now, so one may sit inside the 64th container, while a further
    // container is refused even when empty. This is the same limit the reader applies.
    if (level >= kJsonMaxDepth) {
        throw InvalidOperationFailure("The JSON document is nested deeper than " +
                                      std::to_string(kJsonMaxDepth) + " levels.");
    }
    if (value.IsArray()) {
        const auto& items = value.AsArray().Items();
        if (items.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            AppendLineBreak(out, level + 1);
            AppendValue(out, items[i], level + 1);
            if (i + 1 < items.size()) {
                out += ',';
            }
        }
        AppendLineBreak(out, level);
        out += ']';
        return;
    }
    const auto& members = value.AsObject().Members();
    if (members.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
        AppendLineBreak(out, level + 1);
        AppendJsonString(out, members[i].Name);
        out += ": ";
        AppendValue(out, members[i].Value, level + 1);
        if (i + 1 < members.size()) {
            out += ',';
        }
    }
    AppendLineBreak(out, level);
    out += '}';
}

}  // namespace

// Makes at most two passes. Each has a fresh stream, reader and builder, so nothing of a tree
// begun in a refused pass is left over.
JsonValue ParseJsonText(std::string_view utf8) {
    std::string patched;  // only used when a huge number had to be rewritten
    std::string_view text = utf8;
    for (int attempt = 0;; ++attempt) {
        rapidjson::MemoryStream stream(text.data(), text.size());
        rapidjson::Reader reader;
        // The builder is given the caller's text even when the stream reads the patched copy, so
        // the stored number is the one in the file.
        DocumentBuilder builder(stream, utf8);
        const rapidjson::ParseResult result = reader.Parse<kToolFileParseFlags>(stream, builder);
        if (result.IsError()) {
            // A number beyond the range of a double is valid JSON and keeps its text; only
            // the tokenizer cannot pass it on.
            if (result.Code() == rapidjson::kParseErrorNumberTooBig && attempt == 0) {
                // The view set below points into this string, which is therefore declared outside
                // the loop and not changed again.
                patched.assign(utf8);
                if (text::ReplaceHugeNumbers(patched)) {
                    text = patched;
                    continue;
                }
            }
            if (builder.DepthExceeded()) {
                // The tokenizer stops right after the opening bracket; point at the bracket.
                ThrowParseFailure(utf8,
                                  "The maximum nesting depth of " + std::to_string(kJsonMaxDepth) +
                                      " has been exceeded.",
                                  result.Offset() - 1);
            }
            ThrowParseFailure(utf8, rapidjson::GetParseError_En(result.Code()), result.Offset());
        }
        // The tokenizer takes a NUL byte for the end of the text; whatever follows one after
        // the value is still text after the value.
        if (stream.Tell() < text.size()) {
            ThrowParseFailure(
                utf8, rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular),
                stream.Tell());
        }
        return builder.TakeRoot();
    }
}

std::string RenderJson(const JsonValue& value) {
    std::string out;
    AppendValue(out, value, 0);
    return out;
}

void AppendJson(std::string& out, const JsonValue& value, int level) {
    AppendValue(out, value, level);
}

}  // namespace quorvanta
