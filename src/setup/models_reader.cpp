#include "setup/models_reader.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "text/huge_numbers.hpp"
#include "text/utf.hpp"

namespace quorvanta {
namespace {

constexpr std::size_t kMaxDepth = 64;
constexpr unsigned kParseFlags = rapidjson::kParseNumbersAsStringsFlag;

// The integer rule works on the exact number text: an optional minus sign and digits only,
// within the signed 32-bit range.
bool ParseInt32(const char* text, std::size_t size, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < size && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == size)
        return false;
    std::int64_t magnitude = 0;
    for (; i < size; ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > 2147483648LL)
            return false;
    }
    if (negative)
        magnitude = -magnitude;
    if (magnitude > 2147483647LL)
        return false;
    value = static_cast<std::int32_t>(magnitude);
    return true;
}

// What the value at the current place is read as.
enum class Slot : std::uint8_t {
    Root,
    Skip,
    Data,        // list of models
    ModelEntry,  // element of the list of models
    Text,
    Int,
    Metadata,
    TextList,
    TextEntry,  // element of a list of texts
};

const char* ExpectedText(Slot slot) {
    switch (slot) {
        case Slot::Root:
        case Slot::ModelEntry:
        case Slot::Metadata:
            return "an object or null";
        case Slot::Data:
        case Slot::TextList:
            return "an array or null";
        case Slot::Text:
        case Slot::TextEntry:
            return "a string or null";
        case Slot::Int:
            return "a whole number from -2147483648 to 2147483647 or null";
        case Slot::Skip:
            break;
    }
    return "any value";
}

enum class FrameKind : std::uint8_t {
    Response,
    Model,
    Metadata,
    DataArray,
    TextListArray,
    SkipObject,
    SkipArray,
};

struct Frame {
    FrameKind Kind;
    bool IsArray;
    bool HasKey = false;
    Slot Current = Slot::Skip;   // slot of the member or element being read
    void* Target = nullptr;      // the record or list this container fills
    void* SlotTarget = nullptr;  // the field of the member being read
    std::size_t Count = 0;       // elements begun so far (arrays)
    // Where the name of the member being read lies in the text (objects): it is looked at
    // only for a failure message, so it is not copied for every member.
    std::size_t KeyFrom = 0;
    std::size_t KeyEnd = 0;
};

// The text of a JSON string token that the tokenizer has already accepted.
std::string UnescapeName(std::string_view token) {
    struct Capture : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Capture> {
        std::string Text;
        bool String(const char* text, rapidjson::SizeType length, bool) {
            Text.assign(text, length);
            return true;
        }
        bool Default() { return false; }
    } capture;
    rapidjson::MemoryStream stream(token.data(), token.size());
    rapidjson::Reader reader;
    reader.Parse<rapidjson::kParseStopWhenDoneFlag>(stream, capture);
    return capture.Text;
}

void AppendPathKey(std::string& out, const std::string& key) {
    constexpr std::size_t kShownBytes = 64;
    bool simple = !key.empty();
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_')) {
            simple = false;
            break;
        }
    }
    if (simple && key.size() <= kShownBytes) {
        out += '.';
        out += key;
        return;
    }
    // Names come from the service: control characters and non-ASCII bytes are shown
    // escaped, so that a message cannot carry terminal sequences.
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "['";
    std::size_t shown = 0;
    for (char ch : key) {
        if (shown++ == kShownBytes) {
            out += "...";
            break;
        }
        auto c = static_cast<unsigned char>(ch);
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    out += "']";
}

class ModelsHandler {
  public:
    // original: the text as received, where stream may read a copy with huge numbers
    // replaced (same offsets).
    ModelsHandler(const rapidjson::MemoryStream& stream, const char* original)
        : stream_(stream), original_(original) {
        frames_.reserve(kMaxDepth);
    }

    std::optional<ModelsResponse>& Result() { return result_; }
    const std::string& Fault() const { return fault_; }
    std::size_t FaultOffset() const { return faultOffset_; }
    const std::string& FaultPath() const { return faultPath_; }

    // Member path of the current place, for faults the tokenizer finds.
    std::string CurrentPath() const { return BuildPath(); }

    bool Null() {
        switch (Enter()) {
            case Slot::Root:
                return Done();
            case Slot::Skip:
                return Done();
            case Slot::Text:
                static_cast<std::optional<std::string>*>(Top().SlotTarget)->reset();
                return Done();
            case Slot::Int:
                static_cast<std::optional<std::int32_t>*>(Top().SlotTarget)->reset();
                return Done();
            case Slot::Metadata:
                static_cast<std::optional<QuorvantaMetadata>*>(Top().SlotTarget)->reset();
                return Done();
            case Slot::TextList:
                static_cast<std::optional<TextList>*>(Top().SlotTarget)->reset();
                return Done();
            case Slot::Data:
                static_cast<std::optional<ModelList>*>(Top().SlotTarget)->reset();
                return Done();
            case Slot::ModelEntry:
                static_cast<ModelList*>(Top().Target)->emplace_back();
                return Done();
            case Slot::TextEntry:
                static_cast<TextList*>(Top().Target)->emplace_back();
                return Done();
        }
        return Done();
    }

    bool Bool(bool value) {
        Slot slot = Enter();
        if (slot == Slot::Skip)
            return Done();
        return Mismatch(slot, value ? "true" : "false");
    }

    // Numbers arrive as their text (kParseNumbersAsStringsFlag), never through these.
    bool Int(int) { return Unexpected(); }
    bool Uint(unsigned) { return Unexpected(); }
    bool Int64(std::int64_t) { return Unexpected(); }
    bool Uint64(std::uint64_t) { return Unexpected(); }
    bool Double(double) { return Unexpected(); }

    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        Slot slot = Enter();
        if (slot == Slot::Skip)
            return Done();
        if (slot != Slot::Int)
            return Mismatch(slot, "a number");
        std::int32_t value;
        if (!ParseInt32(text, length, value)) {
            return Fail("the number " + NumberText() +
                        " is not a whole number from -2147483648 to " + "2147483647");
        }
        *static_cast<std::optional<std::int32_t>*>(Top().SlotTarget) = value;
        return Done();
    }

    bool String(const char* text, rapidjson::SizeType length, bool) {
        Slot slot = Enter();
        if (slot == Slot::Skip)
            return Done();
        if (slot != Slot::Text && slot != Slot::TextEntry)
            return Mismatch(slot, "a string");
        // Strict UTF-8 also refuses the surrogates that an unpaired \u escape turns into.
        if (!text::IsValidUtf8(std::string_view(text, length))) {
            return Fail("the text is not valid Unicode (invalid UTF-8 or an unpaired surrogate)");
        }
        if (slot == Slot::Text) {
            static_cast<std::optional<std::string>*>(Top().SlotTarget)->emplace(text, length);
        } else {
            static_cast<TextList*>(Top().Target)->emplace_back(std::in_place, text, length);
        }
        return Done();
    }

    bool StartObject() {
        Slot slot = Enter();
        if (frames_.size() == kMaxDepth)
            return Fail(DepthFault());
        switch (slot) {
            case Slot::Root:
                result_.emplace();
                Push(FrameKind::Response, false, &*result_);
                break;
            case Slot::Skip:
                Push(FrameKind::SkipObject, false, nullptr);
                break;
            case Slot::ModelEntry: {
                auto model = std::make_shared<QuorvantaModel>();
                QuorvantaModel* record = model.get();
                static_cast<ModelList*>(Top().Target)->push_back(std::move(model));
                Push(FrameKind::Model, false, record);
                break;
            }
            case Slot::Metadata: {
                auto& field = *static_cast<std::optional<QuorvantaMetadata>*>(Top().SlotTarget);
                field.emplace();
                Push(FrameKind::Metadata, false, &*field);
                break;
            }
            default:
                return Mismatch(slot, "an object");
        }
        return true;
    }

    bool Key(const char* text, rapidjson::SizeType length, bool) {
        Frame& frame = Top();
        frame.KeyFrom = lastEnd_;
        frame.KeyEnd = stream_.Tell();
        frame.HasKey = true;
        std::string_view name(text, length);
        frame.Current = Slot::Skip;
        switch (frame.Kind) {
            case FrameKind::Response: {
                auto* response = static_cast<ModelsResponse*>(frame.Target);
                if (name == "data")
                    Select(frame, Slot::Data, &response->Data);
                break;
            }
            case FrameKind::Model: {
                auto* model = static_cast<QuorvantaModel*>(frame.Target);
                if (name == "id") {
                    Select(frame, Slot::Text, &model->Id);
                } else if (name == "display_name") {
                    Select(frame, Slot::Text, &model->DisplayName);
                } else if (name == "context_window") {
                    Select(frame, Slot::Int, &model->ContextWindow);
                } else if (name == "max_input_tokens") {
                    Select(frame, Slot::Int, &model->MaxInputTokens);
                } else if (name == "max_output_tokens") {
                    Select(frame, Slot::Int, &model->MaxOutputTokens);
                } else if (name == "quorvanta") {
                    Select(frame, Slot::Metadata, &model->Quorvanta);
                }
                break;
            }
            case FrameKind::Metadata: {
                auto* metadata = static_cast<QuorvantaMetadata*>(frame.Target);
                if (name == "opencode_provider_id") {
                    Select(frame, Slot::Text, &metadata->OpenCodeProviderId);
                } else if (name == "opencode_npm") {
                    Select(frame, Slot::Text, &metadata->OpenCodeNpm);
                } else if (name == "opencode_model_id") {
                    Select(frame, Slot::Text, &metadata->OpenCodeModelId);
                } else if (name == "input_modalities") {
                    Select(frame, Slot::TextList, &metadata->InputModalities);
                } else if (name == "output_modalities") {
                    Select(frame, Slot::TextList, &metadata->OutputModalities);
                }
                break;
            }
            default:
                break;
        }
        lastEnd_ = stream_.Tell();
        return true;
    }

    bool EndObject(rapidjson::SizeType) { return Pop(); }

    bool StartArray() {
        Slot slot = Enter();
        if (frames_.size() == kMaxDepth)
            return Fail(DepthFault());
        switch (slot) {
            case Slot::Skip:
                Push(FrameKind::SkipArray, true, nullptr);
                break;
            case Slot::Data: {
                // A new list, also when an earlier "data" gave one.
                auto& field = *static_cast<std::optional<ModelList>*>(Top().SlotTarget);
                field.emplace();
                Push(FrameKind::DataArray, true, &*field);
                frames_.back().Current = Slot::ModelEntry;
                break;
            }
            case Slot::TextList: {
                auto& field = *static_cast<std::optional<TextList>*>(Top().SlotTarget);
                field.emplace();
                Push(FrameKind::TextListArray, true, &*field);
                frames_.back().Current = Slot::TextEntry;
                break;
            }
            default:
                return Mismatch(slot, "an array");
        }
        return true;
    }

    bool EndArray(rapidjson::SizeType) { return Pop(); }

  private:
    Frame& Top() { return frames_.back(); }

    // The slot that the value now arriving fills. The path of a fault in it is taken
    // before the element count moves on.
    Slot Enter() {
        if (frames_.empty())
            return Slot::Root;
        return frames_.back().Current;
    }

    // Marks the end of a value: the next value of an array is its next element.
    bool Done() {
        if (!frames_.empty() && frames_.back().IsArray)
            ++frames_.back().Count;
        lastEnd_ = stream_.Tell();
        return true;
    }

    void Select(Frame& frame, Slot slot, void* target) {
        frame.Current = slot;
        frame.SlotTarget = target;
    }

    void Push(FrameKind kind, bool isArray, void* target) {
        if (!frames_.empty() && frames_.back().IsArray)
            ++frames_.back().Count;
        frames_.emplace_back();
        Frame& frame = frames_.back();
        frame.Kind = kind;
        frame.IsArray = isArray;
        frame.Target = target;
        frame.Current = Slot::Skip;
        lastEnd_ = stream_.Tell();
    }

    bool Pop() {
        frames_.pop_back();
        lastEnd_ = stream_.Tell();
        return true;
    }

    std::string DepthFault() const {
        return "more than " + std::to_string(kMaxDepth) + " objects and arrays are open";
    }

    bool Mismatch(Slot slot, const char* found) {
        return Fail(std::string("expected ") + ExpectedText(slot) + " but found " + found);
    }

    bool Unexpected() { return Fail("unexpected number event"); }

    // Faults found by this handler concern the value that just ended: its first byte is
    // the first one after the last event that is no white space, colon or comma.
    std::size_t ValueStart() const {
        const char* begin = stream_.begin_;
        std::size_t offset = lastEnd_;
        std::size_t end = stream_.Tell();
        while (offset < end) {
            char c = begin[offset];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ':' && c != ',')
                break;
            ++offset;
        }
        return offset;
    }

    std::string NumberText() const {
        constexpr std::size_t kShown = 40;
        std::size_t start = ValueStart();
        std::string text(original_ + start, stream_.Tell() - start);
        if (text.size() > kShown)
            text = text.substr(0, kShown) + "...";
        return text;
    }

    bool Fail(std::string fault) {
        fault_ = std::move(fault);
        faultOffset_ = ValueStart();
        faultPath_ = BuildPath();
        return false;
    }

    // "$" and, for every open container, its member name or element position. The
    // innermost array names the element now being read (Count), outer ones the element
    // that holds the inner container (Count - 1).
    std::string BuildPath() const {
        const std::size_t depth = frames_.size();
        std::string path = "$";
        for (std::size_t i = 0; i < depth; ++i) {
            const Frame& frame = frames_[i];
            if (frame.IsArray) {
                std::size_t index = frame.Count;
                if (i + 1 < depth && index > 0)
                    --index;
                path += '[';
                path += std::to_string(index);
                path += ']';
            } else if (frame.HasKey) {
                std::string_view source(original_, frame.KeyEnd);
                std::size_t quote = source.find('"', frame.KeyFrom);
                if (quote != std::string_view::npos) {
                    AppendPathKey(path, UnescapeName(source.substr(quote)));
                }
            }
        }
        return path;
    }

    const rapidjson::MemoryStream& stream_;
    const char* original_;
    std::vector<Frame> frames_;
    std::optional<ModelsResponse> result_;
    std::size_t lastEnd_ = 0;
    std::string fault_;
    std::string faultPath_;
    std::size_t faultOffset_ = 0;
};

std::string PlaceText(std::string_view body, std::size_t offset) {
    if (offset > body.size())
        offset = body.size();
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (body[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", byte " + std::to_string(offset - lineStart + 1);
}

[[noreturn]] void ThrowReadingFailure(std::string_view body, const std::string& fault,
                                      const std::string& path, std::size_t offset) {
    throw ReadingFailure("The model list could not be read: " + fault + " at " + path + " (" +
                         PlaceText(body, offset) + ").");
}

std::string TokenizerFault(rapidjson::ParseErrorCode code) {
    switch (code) {
        case rapidjson::kParseErrorDocumentEmpty:
            return "the body holds no JSON value";
        case rapidjson::kParseErrorDocumentRootNotSingular:
            return "only white space may follow the top-level value";
        default: {
            // The library's texts are sentences; the message goes on after them.
            std::string text = rapidjson::GetParseError_En(code);
            if (!text.empty() && text.back() == '.')
                text.pop_back();
            if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
                text[0] = static_cast<char>(text[0] - 'A' + 'a');
            }
            return "invalid JSON, " + text;
        }
    }
}

}  // namespace

std::optional<ModelsResponse> ReadModelsResponse(std::string_view body) {
    std::size_t start = 0;
    if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0)
        start = 3;

    std::string patched;  // only used when a huge number had to be replaced
    std::string_view text = body;
    for (int attempt = 0; attempt < 2; ++attempt) {
        rapidjson::MemoryStream stream(text.data() + start, text.size() - start);
        ModelsHandler handler(stream, body.data() + start);
        rapidjson::Reader reader;
        rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, handler);
        if (!result) {
            if (result.Code() == rapidjson::kParseErrorTermination) {
                ThrowReadingFailure(body, handler.Fault(), handler.FaultPath(),
                                    start + handler.FaultOffset());
            }
            // A number beyond the range of a double is refused even where it would only be
            // skipped. In the rewritten copy a skipped member reads as before, and an
            // integer field still fails on it (its message quotes the original text).
            if (result.Code() == rapidjson::kParseErrorNumberTooBig && attempt == 0) {
                patched.assign(body);
                if (text::ReplaceHugeNumbers(patched)) {
                    text = patched;
                    continue;
                }
            }
            std::string fault = TokenizerFault(result.Code());
            if (result.Code() == rapidjson::kParseErrorDocumentEmpty &&
                start + result.Offset() < body.size()) {
                fault = "invalid JSON, a NUL byte stands before the value";
            }
            ThrowReadingFailure(body, fault, handler.CurrentPath(), start + result.Offset());
        }
        // The tokenizer takes a NUL byte for the end of the text: whatever lies behind one
        // is trailing content.
        if (stream.Tell() != text.size() - start) {
            ThrowReadingFailure(body, TokenizerFault(rapidjson::kParseErrorDocumentRootNotSingular),
                                "$", start + stream.Tell());
        }
        return std::move(handler.Result());
    }
    return std::nullopt;  // not reached: the second attempt returns or throws
}

}  // namespace quorvanta
