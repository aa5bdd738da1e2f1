#include "setup/dialogue.hpp"

#include <fmt/format.h>

#include <future>
#include <iterator>
#include <limits>

#include "common/failure.hpp"
#include "text/utf.hpp"

namespace quorvanta {

bool TryGetOption(const std::vector<std::string>& arguments, std::string_view name,
                  std::string& value) {
    // Stopping one short of the end means a name in last place counts as not found. The next
    // argument is taken as it stands, even if it looks like an option: in "--a --b", the value of
    // "--a" is "--b".
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == name) {
            value = arguments[i + 1];
            return true;
        }
    }
    value.clear();
    return false;
}

int CountedKeyPresses(const KeyEventRecord& event) {
    const std::uint16_t key = event.VirtualKeyCode;
    if (!event.KeyDown) {
        // Releasing Alt delivers the character composed on the number pad.
        return key == virtual_key::kAlt && event.Character != 0 ? 1 : 0;
    }
    // Shift, Ctrl, Alt and the lock keys type nothing by themselves.
    if ((key >= virtual_key::kShift && key <= virtual_key::kAlt) || key == virtual_key::kCapsLock ||
        key == virtual_key::kNumLock || key == virtual_key::kScrollLock) {
        return 0;
    }
    const bool altHeld = (event.ControlKeyState &
                          (control_key::kLeftAltPressed | control_key::kRightAltPressed)) != 0;
    if (altHeld) {
        // The digits of an Alt+number-pad composition, with Num Lock on or off.
        if (key >= virtual_key::kNumpad0 && key <= virtual_key::kNumpad9)
            return 0;
        // With Num Lock off, the number pad sends navigation keys without the enhanced flag. The
        // separate arrow and Insert keys carry the flag, so they still count while Alt is held.
        const bool enhanced = (event.ControlKeyState & control_key::kEnhancedKey) != 0;
        if (!enhanced && (key == virtual_key::kClear || key == virtual_key::kInsert ||
                          (key >= virtual_key::kPageUp && key <= virtual_key::kDown))) {
            return 0;
        }
    }
    // A held key may arrive as one event with a repeat count; a count of zero is still one press.
    return event.RepeatCount >= 2 ? event.RepeatCount : 1;
}

std::string ReadMasked(Console& console) {
    // Ends key input on every way out of the function, including an exception from ReadKeyEvent.
    struct KeyInput {
        explicit KeyInput(Console& c) : console(c) { console.BeginKeyInput(); }
        ~KeyInput() { console.EndKeyInput(); }
        Console& console;
    } session(console);

    std::u16string buffer;
    for (;;) {
        KeyEventRecord event = console.ReadKeyEvent();
        for (int press = CountedKeyPresses(event); press > 0; --press) {
            if (event.VirtualKeyCode == virtual_key::kEnter) {
                return text::Utf16ToUtf8(buffer);
            }
            // Removes one code unit, so a character stored as a surrogate pair takes two presses.
            // On an empty buffer the key falls through to the control character test, which drops
            // its 0x08.
            if (event.VirtualKeyCode == virtual_key::kBackspace && !buffer.empty()) {
                buffer.pop_back();
                continue;
            }
            char16_t c = event.Character;
            // Also drops keys that yield no character, such as the arrows, since they report 0.
            bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
            if (!control)
                buffer.push_back(c);
        }
    }
}

bool TryParseWholeNumber(std::string_view answer, std::int32_t& value) {
    auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    // Trailing NULs are allowed after everything else.
    while (!answer.empty() && answer.back() == '\0')
        answer.remove_suffix(1);
    std::size_t i = 0;
    while (i < answer.size() && isBlank(answer[i]))
        ++i;
    bool negative = false;
    if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) {
        negative = answer[i] == '-';
        ++i;
    }
    std::size_t digitsStart = i;
    std::int64_t magnitude = 0;
    // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not.
    // Checking after each digit also keeps the 64-bit magnitude from overflowing, however long the
    // input is.
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9') {
        magnitude = magnitude * 10 + (answer[i] - '0');
        if (magnitude > limit)
            return false;
        ++i;
    }
    // Refuses empty or blank text and a sign with no digits after it.
    if (i == digitsStart)
        return false;
    while (i < answer.size() && isBlank(answer[i]))
        ++i;
    if (i != answer.size())
        return false;
    // Assigned only on success, so a refused answer leaves the caller's value as it was.
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

const QuorvantaModel& PromptForModel(Console& console, const ModelList& models) {
    if (models.empty()) {
        throw InvalidArgumentFailure("There is no model to choose from.");
    }
    // The list goes out in blocks of whole lines, not a write per line: on Windows each write
    // is a round trip to the console host, and a list can hold thousands of models. Whole
    // lines keep every character inside one write.
    constexpr std::size_t kBlockBytes = 16384;
    std::string block = "Available Quorvanta models:\r\n";
    auto flush = [&] {
        if (!block.empty())
            console.Write(block);
        block.clear();
    };
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (!models[i]) {
            flush();
            throw InvalidOperationFailure(
                fmt::format("The model list holds an empty entry at position {}.", i + 1));
        }
        const QuorvantaModel& model = *models[i];
        fmt::format_to(std::back_inserter(block), "  {}. {} ({})\r\n", i + 1,
                       DisplayNameOf(model).value_or(""), model.Id.value_or(""));
        if (block.size() >= kBlockBytes)
            flush();
    }
    flush();
    console.Write("Codex default model [1]: ");
    std::optional<std::string> answer = console.ReadLine();
    std::int32_t number = 0;
    if (answer && TryParseWholeNumber(*answer, number) && number >= 1 &&
        static_cast<std::size_t>(number) <= models.size()) {
        return *models[static_cast<std::size_t>(number) - 1];
    }
    return *models.front();
}

int WaitForEnterAsync(Console& console, int exitCode) {
    console.Write("Press Enter to exit.\r\n");
    // The line is read on a worker thread; its failure reaches the caller through get().
    std::future<void> read = std::async(std::launch::async, [&console] { console.ReadLine(); });
    // Blocks until the line has been read, so the console reference held by the worker stays valid
    // while it runs.
    read.get();
    return exitCode;
}

}  // namespace quorvanta
