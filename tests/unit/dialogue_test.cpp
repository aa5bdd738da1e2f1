#include "setup/dialogue.hpp"

#include <gtest/gtest.h>

#include "support/scripted_console.hpp"

namespace quorvanta {
namespace {

using testing::ScriptedConsole;

// The argument after the name is its value whatever it looks like, so "--endpoint --credential"
// yields "--credential". A name in last place has no successor and counts as not found. Matching
// is exact: case, a leading space or an "=value" suffix all prevent it.
TEST(TryGetOption, FindsTheFirstExactNameThatHasASuccessor) {
    struct Case {
        std::vector<std::string> arguments;
        const char* name;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {{}, "--endpoint", false, ""},
        {{"--endpoint"}, "--endpoint", false, ""},
        {{"--endpoint", ""}, "--endpoint", true, ""},
        {{"--ENDPOINT", "u"}, "--endpoint", false, ""},
        {{"--endpoint=u"}, "--endpoint", false, ""},
        {{" --endpoint", "u"}, "--endpoint", false, ""},
        {{"--endpoint", "a", "--endpoint", "b"}, "--endpoint", true, "a"},
        {{"--endpoint", "--credential"}, "--endpoint", true, "--credential"},
        {{"--print-codex-key", "--credential", "p"}, "--print-codex-key", true, "--credential"},
        {{"--print-codex-key", "--credential", "p"}, "--credential", true, "p"},
        {{"--credential", "p", "--print-codex-key"}, "--print-codex-key", false, ""},
        {{"x", "--credential"}, "--credential", false, ""},
    };
    for (const Case& c : cases) {
        // The old content shows that a failed lookup clears the output instead of leaving it
        // alone.
        std::string value = "stale";
        EXPECT_EQ(TryGetOption(c.arguments, c.name, value), c.found) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

// The defaults describe a single press with no modifier held, so the tables only spell out what is
// special about a case.
KeyEventRecord Event(bool down, std::uint16_t vk, char16_t ch, std::uint32_t state = 0,
                     std::uint16_t repeat = 1) {
    KeyEventRecord e;
    e.KeyDown = down;
    e.VirtualKeyCode = vk;
    e.Character = ch;
    e.ControlKeyState = state;
    e.RepeatCount = repeat;
    return e;
}

// While Alt is held, number pad digits build up a character code, and the finished character
// arrives with the release of Alt. The digits therefore count as nothing, and that release counts
// as one press although it is a key-up event. With Num Lock off the same pad keys report as
// Insert, Clear, arrows and so on. The enhanced flag tells the separate navigation keys from them,
// so an enhanced Down with Alt counts. Delete shares its pad key with the decimal point, not with
// a digit, and counts as well.
TEST(CountedKeyPresses, SkipsModifiersAndTheKeysOfAnAltNumberPadComposition) {
    using namespace virtual_key;
    const std::uint32_t alt = control_key::kLeftAltPressed;
    const std::uint32_t rightAlt = control_key::kRightAltPressed;
    const std::uint32_t enhanced = control_key::kEnhancedKey;
    struct Case {
        const char* name;
        KeyEventRecord event;
        int presses;
    };
    const Case cases[] = {
        {"letter", Event(true, 'A', u'a'), 1},
        {"letter released", Event(false, 'A', u'a'), 0},
        {"shift", Event(true, kShift, 0), 0},
        {"ctrl", Event(true, kControl, 0), 0},
        {"alt", Event(true, kAlt, 0), 0},
        {"caps lock", Event(true, kCapsLock, 0), 0},
        {"num lock", Event(true, kNumLock, 0), 0},
        {"scroll lock", Event(true, kScrollLock, 0), 0},
        {"alt released with composed character", Event(false, kAlt, u'\u00E9', 0), 1},
        {"alt released without character", Event(false, kAlt, 0), 0},
        {"numpad digit with alt", Event(true, kNumpad0 + 3, u'3', alt), 0},
        {"numpad digit with right alt", Event(true, kNumpad9, u'9', rightAlt), 0},
        {"numpad digit without alt", Event(true, kNumpad0 + 3, u'3'), 1},
        {"num lock off insert with alt", Event(true, kInsert, 0, alt), 0},
        {"num lock off clear with alt", Event(true, kClear, 0, alt), 0},
        {"num lock off page up with alt", Event(true, kPageUp, 0, alt), 0},
        {"num lock off down with alt", Event(true, kDown, 0, alt), 0},
        {"enhanced arrow with alt", Event(true, kDown, 0, alt | enhanced), 1},
        {"enhanced insert with alt", Event(true, kInsert, 0, alt | enhanced), 1},
        {"delete with alt", Event(true, kDelete, 0, alt), 1},
        {"alt with a letter", Event(true, 'X', u'x', alt), 1},
        {"repeat count", Event(true, 'A', u'a', 0, 3), 3},
        {"repeat count zero", Event(true, 'A', u'a', 0, 0), 1},
    };
    // A repeat count of 3 gives three presses, while a count of 0 on a pressed key still gives
    // one.
    for (const Case& c : cases) {
        EXPECT_EQ(CountedKeyPresses(c.event), c.presses) << c.name;
    }
}

// Enter and Backspace are recognised by key code, not by character, because Ctrl changes the
// character: Ctrl+Enter sends a line feed and Ctrl+Backspace sends 0x7F. Other control characters,
// including 0x7F to 0x9F, add nothing, while blanks and the no-break space are part of the key.
TEST(ReadMasked, BuildsTheKeyFromCharactersAndEchoesNothing) {
    using namespace virtual_key;
    struct Case {
        const char* name;
        std::vector<KeyEventRecord> keys;
        std::string key;
    };
    const KeyEventRecord enter = Event(true, kEnter, u'\r');
    const KeyEventRecord backspace = Event(true, kBackspace, 8);
    // Input is collected as UTF-16 units and turned into UTF-8 at the end. The two halves D83D and
    // DE00 together give F0 9F 98 80. Backspace removes one unit, so erasing after that pair
    // leaves a lone half, which becomes the replacement character EF BF BD. Repeat counts apply to
    // both kinds of key: three times "a" less two erasures leaves "a".
    const Case cases[] = {
        {"enter at once", {enter}, ""},
        {"two, erase, third",
         {Event(true, 'A', u'a'), Event(true, 'B', u'b'), backspace, Event(true, 'C', u'c'), enter},
         "ac"},
        {"erase on empty", {backspace, Event(true, 'X', u'x'), enter}, "x"},
        {"blanks stay",
         {Event(true, kSpace, u' '), Event(true, 'K', u'k'), Event(true, kSpace, u' '), enter},
         " k "},
        {"control keys add nothing",
         {Event(true, 'K', u'k'), Event(true, kTab, u'\t'), Event(true, kEscape, 0x1B),
          Event(true, kLeft, 0, control_key::kEnhancedKey),
          Event(true, 'C', 0x03, control_key::kLeftCtrlPressed), Event(true, kDelete, 0),
          Event(true, kF1, 0), enter},
         "k"},
        {"ctrl+z does not end the entry",
         {Event(true, 'Z', 0x1A, control_key::kLeftCtrlPressed), Event(true, 'A', u'a'), enter},
         "a"},
        {"c1 controls dropped, no-break space kept",
         {Event(true, kPacket, 0x85), Event(true, kPacket, 0xA0), Event(true, kPacket, 0x7F),
          enter},
         "\xC2\xA0"},
        {"repeat counts",
         {Event(true, 'A', u'a', 0, 3), Event(true, kBackspace, 8, 0, 2), enter},
         "a"},
        {"ctrl+enter ends too",
         {Event(true, 'A', u'a'), Event(true, kEnter, u'\n', control_key::kLeftCtrlPressed)},
         "a"},
        {"ctrl+backspace erases",
         {Event(true, 'A', u'a'), Event(true, kBackspace, 0x7F, control_key::kLeftCtrlPressed),
          enter},
         ""},
        {"alt composition",
         {Event(true, kAlt, 0, control_key::kLeftAltPressed),
          Event(true, kNumpad0, 0, control_key::kLeftAltPressed),
          Event(false, kNumpad0, 0, control_key::kLeftAltPressed),
          Event(true, kNumpad0 + 2, 0, control_key::kLeftAltPressed),
          Event(true, kNumpad0 + 3, 0, control_key::kLeftAltPressed),
          Event(true, kNumpad0 + 3, 0, control_key::kLeftAltPressed), Event(false, kAlt, u'\u00E9'),
          enter},
         "\xC3\xA9"},
        {"surrogate halves",
         {Event(true, kPacket, 0xD83D), Event(true, kPacket, 0xDE00), enter},
         "\xF0\x9F\x98\x80"},
        {"half of a pair erased",
         {Event(true, kPacket, 0xD83D), Event(true, kPacket, 0xDE00), backspace, enter},
         "\xEF\xBF\xBD"},
        {"key-up events ignored",
         {Event(false, 'A', u'a'), Event(false, kEnter, u'\r'), Event(true, 'B', u'b'), enter},
         "b"},
    };
    for (const Case& c : cases) {
        ScriptedConsole console;
        console.Keys.assign(c.keys.begin(), c.keys.end());
        EXPECT_EQ(ReadMasked(console), c.key) << c.name;
        EXPECT_EQ(console.Output, "") << c.name;
        // An empty queue shows that reading went on up to the closing Enter. The journal shows
        // that key input was begun and ended once, with no other recorded call between.
        EXPECT_TRUE(console.Keys.empty()) << c.name;
        EXPECT_EQ(console.Journal(), (std::vector<std::string>{"keys-begin", "keys-end"}))
            << c.name;
    }
}

TEST(ReadMasked, FailsWithoutAnInteractiveConsoleAndEndsKeyInputOnFailure) {
    ScriptedConsole redirected;
    // A redirected console is refused with its own failure type, which differs from the one for a
    // read that breaks off.
    redirected.Interactive = false;
    EXPECT_THROW(ReadMasked(redirected), ConsoleFailure);

    ScriptedConsole brokenMidway;
    brokenMidway.TypeText(u"ab");  // then the keys run out, which the script reports as an error
    EXPECT_THROW(ReadMasked(brokenMidway), IoFailure);
    // Key input has to be ended on the failure path too, or the console would stay in the state
    // that masked reading put it in.
    EXPECT_EQ(brokenMidway.Journal().back(), "keys-end");
}

// Blanks around the number and one leading sign are allowed, and zero characters may follow it.
// Once a zero character has come, only more of them may follow, so "7\0\0" is 7 but "2\0 " is
// refused. Values outside 32 bits fail instead of wrapping.
TEST(TryParseWholeNumber, AcceptsOnlyTheInvariantIntegerForm) {
    struct Case {
        std::string answer;
        bool ok;
        std::int32_t value;
    };
    // The smallest value is written as a subtraction because 2147483648 does not fit a 32-bit int
    // literal. Strings with zero characters need an explicit length, and some literals are split
    // so that a following digit is not read as part of the escape.
    const Case cases[] = {
        {"2", true, 2},
        {" +3 ", true, 3},
        {"\t03\r", true, 3},
        {"-1", true, -1},
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {std::string("7\0\0", 3), true, 7},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"+", false, 0},
        {"two", false, 0},
        {"2.0", false, 0},
        {"1,0", false, 0},
        {"2 2", false, 0},
        {"+-2", false, 0},
        {"0x2", false, 0},
        {"\xEF\xBC\x92", false, 0},  // full-width two
        {"\xC2\xA0"
         "2",
         false, 0},  // no-break space is not allowed here
        {std::string("\0"
                     "2",
                     2),
         false, 0},
        {std::string("2\0 ", 3), false, 0},
    };
    for (const Case& c : cases) {
        // The output is compared only after a success, so these cases promise nothing about its
        // content after a failure.
        std::int32_t value = -99;
        EXPECT_EQ(TryParseWholeNumber(c.answer, value), c.ok) << c.answer;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.answer;
        }
    }
}

// An absent text and an empty one are different inputs here: without a name the list shows the id
// in its place, while an empty name is shown as empty.
std::shared_ptr<const QuorvantaModel> Model(std::optional<std::string> id,
                                            std::optional<std::string> name = std::nullopt) {
    auto model = std::make_shared<QuorvantaModel>();
    model->Id = std::move(id);
    model->DisplayName = std::move(name);
    return model;
}

// Answers count from 1, so "2" chooses index 1 and " +3 " index 2. Anything that is not a whole
// number from 1 to 3, as well as the end of input, falls back to the first model without asking
// again.
TEST(PromptForModel, ListsTheModelsAndChoosesByNumber) {
    ModelList models = {Model("m1"), Model("m2", "Second"), Model("m3", "")};
    struct Case {
        std::optional<std::string> answer;
        std::size_t chosen;
    };
    const Case cases[] = {
        {"2", 1},   {" +3 ", 2}, {"03", 2},  {"1", 0},           {"0", 0},
        {"-1", 0},  {"4", 0},    {"", 0},    {"  ", 0},          {"two", 0},
        {"2.0", 0}, {"1,0", 0},  {"2 2", 0}, {"99999999999", 0}, {std::nullopt, 0},
    };
    for (const Case& c : cases) {
        ScriptedConsole console;
        console.Lines.push_back(c.answer);
        const QuorvantaModel& chosen = PromptForModel(console, models);
        // Addresses are compared because the result must refer to the list's own object, not to a
        // copy. It is therefore usable only as long as the list keeps that model alive.
        EXPECT_EQ(&chosen, models[c.chosen].get()) << c.answer.value_or("<end of input>");
        EXPECT_EQ(console.Output,
                  "Available Quorvanta models:\r\n"
                  "  1. m1 (m1)\r\n"
                  "  2. Second (m2)\r\n"
                  "  3.  (m3)\r\n"
                  "Codex default model [1]: ");
    }
}

// The list is printed line by line, so the first model is already shown when the null entry fails.
// The queued answer must stay unread.
TEST(PromptForModel, FailsAtAnAbsentEntryAfterTheLinesBeforeIt) {
    ModelList models = {Model("a"), nullptr, Model("c")};
    ScriptedConsole console;
    console.Lines.push_back("1");
    EXPECT_THROW(PromptForModel(console, models), Failure);
    EXPECT_EQ(console.Output, "Available Quorvanta models:\r\n  1. a (a)\r\n");
    EXPECT_TRUE(std::find(console.Journal().begin(), console.Journal().end(), "read-line") ==
                console.Journal().end());
}

// With neither name nor id, both places in the line stay empty. No answer is queued, and the call
// must still return.
TEST(PromptForModel, AbsentTextsContributeNothing) {
    ModelList models = {Model(std::nullopt)};
    ScriptedConsole console;
    PromptForModel(console, models);
    EXPECT_EQ(console.Output,
              "Available Quorvanta models:\r\n  1.  ()\r\nCodex default model [1]: ");
}

TEST(PromptForModel, WritesALongListByteForByteInFewWritesOfWholeLines) {
    // Names of one to four UTF-8 bytes per character, so that a write ending inside a line
    // could cut a character in two.
    const char* const names[] = {"Mod\xC3\xA8le ", "\xE6\xA8\xA1\xE5\x9E\x8B ", "Plain <v2> ",
                                 "Rocket \xF0\x9F\x9A\x80 "};
    ModelList models;
    std::string lines;
    for (int n = 1; n <= 3000; ++n) {
        std::string id = "qv-" + std::to_string(n);
        std::optional<std::string> name;
        if (n % 5 != 0)
            name = names[n % 4] + std::to_string(n);
        models.push_back(Model(id, name));
        lines += "  " + std::to_string(n) + ". " + name.value_or(id) + " (" + id + ")\r\n";
    }
    const std::string header = "Available Quorvanta models:\r\n";

    ScriptedConsole console;
    console.Lines.push_back("2999");
    EXPECT_EQ(&PromptForModel(console, models), models[2998].get());
    EXPECT_EQ(console.Output, header + lines + "Codex default model [1]: ");
    ASSERT_GE(console.Runs.size(), 2u);
    EXPECT_LT(console.Runs.size(), 3000u / 50);
    for (std::size_t i = 0; i + 1 < console.Runs.size(); ++i) {
        const std::string& text = console.Runs[i].Text;
        EXPECT_TRUE(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            << "write " << i << " ends inside a line";
    }

    // An absent entry after several blocks: every line before it, none after, no prompt.
    models[2000] = nullptr;
    ScriptedConsole failing;
    EXPECT_THROW(PromptForModel(failing, models), Failure);
    EXPECT_EQ(failing.Output, header + lines.substr(0, lines.find("  2001. ")));
}

// A typed text, an empty line and the end of input all count as Enter. The code passed in comes
// back unchanged, which lets a caller return it directly as its exit code.
TEST(WaitForEnterAsync, YieldsItsCodeAfterALineOrTheEndAndPassesReadFailures) {
    for (std::optional<std::string> line :
         {std::optional<std::string>("typed"), std::optional<std::string>(""),
          std::optional<std::string>()}) {
        ScriptedConsole console;
        console.Lines.push_back(line);
        EXPECT_EQ(WaitForEnterAsync(console, 7), 7);
        EXPECT_EQ(console.Output, "Press Enter to exit.\r\n");
    }
    ScriptedConsole failing;
    // A read that fails is not the same as the end of input: it must reach the caller and not be
    // turned into the exit code.
    failing.FailingLineReads = 1;
    EXPECT_THROW(WaitForEnterAsync(failing, 0), IoFailure);
}

}  // namespace
}  // namespace quorvanta
