#include "platform/terminal_keys.hpp"

#include <gtest/gtest.h>

#include "setup/dialogue.hpp"
#include "support/scripted_console.hpp"

namespace quorvanta {
namespace {

struct Key {
    std::uint16_t vk;
    char16_t ch;
    bool operator==(const Key&) const = default;
};

std::vector<Key> Decode(const std::vector<std::string>& reads, bool flush = true) {
    TerminalKeyDecoder decoder;
    std::vector<KeyEventRecord> events;
    for (const auto& bytes : reads)
        decoder.Feed(bytes, events);
    if (flush)
        decoder.Flush(events);
    std::vector<Key> keys;
    for (const auto& e : events)
        keys.push_back({e.VirtualKeyCode, e.Character});
    return keys;
}

TEST(TerminalKeyDecoder, MapsTerminalBytesToConsoleKeys) {
    using namespace virtual_key;
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<Key> keys;
    };
    const Case cases[] = {
        {"letters", {"aZ1"}, {{'A', u'a'}, {'Z', u'Z'}, {'1', u'1'}}},
        {"enter as CR and LF", {"\r", "\n"}, {{kEnter, u'\r'}, {kEnter, u'\r'}}},
        {"DEL and BS are Backspace", {"\x7f\b"}, {{kBackspace, 8}, {kBackspace, 8}}},
        {"tab", {"\t"}, {{kTab, u'\t'}}},
        {"ctrl letters", {"\x01\x1a"}, {{'A', 0x01}, {'Z', 0x1A}}},
        {"lone escape", {"\x1b"}, {{kEscape, 0x1B}}},
        {"arrows", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {{kUp, 0}, {kDown, 0}, {kRight, 0}, {kLeft, 0}}},
        {"application arrows and home", {"\x1bOA\x1bOH"}, {{kUp, 0}, {kHome, 0}}},
        {"tilde keys",
         {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[1~\x1b[4~"},
         {{kInsert, 0}, {kDelete, 0}, {kPageUp, 0}, {kPageDown, 0}, {kHome, 0}, {kEnd, 0}}},
        {"function keys", {"\x1bOP\x1b[15~\x1b[24~"}, {{kF1, 0}, {kF1 + 4, 0}, {kF1 + 11, 0}}},
        {"modified arrow", {"\x1b[1;5C"}, {{kRight, 0}}},
        {"keypad enter", {"\x1bOM"}, {{kEnter, u'\r'}}},
        {"sequence split across reads", {"\x1b", "[", "D"}, {{kLeft, 0}}},
        {"utf-8 split across reads", {"\xC3", "\xA9"}, {{kPacket, 0xE9}}},
        {"character above U+FFFF gives two halves",
         {"\xF0\x9F\x98\x80"},
         {{kPacket, 0xD83D}, {kPacket, 0xDE00}}},
        {"invalid byte",
         {"\xFF"
          "a"},
         {{kPacket, 0xFFFD}, {'A', u'a'}}},
        {"alt with a letter", {"\x1bx"}, {{'X', u'x'}}},
        {"alt with an arrow", {"\x1b\x1b[A"}, {{kUp, 0}}},
        {"alt with an arrow split across reads", {"\x1b", "\x1b", "[", "A"}, {{kUp, 0}}},
        {"alt with F1", {"\x1b\x1bOP"}, {{kF1, 0}}},
        {"linux console F1 and F5", {"\x1b[[A\x1b[[E"}, {{kF1, 0}, {kF1 + 4, 0}}},
        {"linux console F2 split", {"\x1b[", "[", "B"}, {{kF1 + 1, 0}}},
        {"cut-off sequence adds no text", {"\x1b[1;"}, {{0, 0}}},
        {"alt with [ before Enter", {"\x1b[\r"}, {{0, 0}, {kEnter, u'\r'}}},
        {"alt with O before Enter", {"\x1bO\r"}, {{0, 0}, {kEnter, u'\r'}}},
        {"alt with [ before a character", {"\x1b[\xC3\xA9"}, {{0, 0}, {kPacket, 0xE9}}},
        {"cut-off character at the end", {"\xE2\x82"}, {{kPacket, 0xFFFD}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.reads), c.keys) << c.name;
    }
}

TEST(TerminalKeyDecoder, KeepsAnIncompleteSequencePendingUntilFlushed) {
    TerminalKeyDecoder decoder;
    std::vector<KeyEventRecord> events;
    decoder.Feed("a\x1b[", events);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(decoder.HasPending());
    decoder.Feed("3~", events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].VirtualKeyCode, virtual_key::kDelete);
    EXPECT_FALSE(decoder.HasPending());
}

TEST(TerminalKeyDecoder, FeedsKeyEntryLikeAConsoleWould) {
    // Typed: "se", Backspace, "k", Left arrow, Escape, Tab, Ctrl+U, "\u00e9", Alt+Up, F1
    // of the Linux console, Enter.
    TerminalKeyDecoder decoder;
    std::vector<KeyEventRecord> events;
    decoder.Feed("se\x7fk\x1b[D", events);
    decoder.Feed("\x1b", events);
    decoder.Flush(events);
    decoder.Feed("\t\x15\xC3\xA9\x1b\x1b[A\x1b[[A\r", events);
    testing::ScriptedConsole console;
    console.Keys.assign(events.begin(), events.end());
    EXPECT_EQ(ReadMasked(console), "sk\xC3\xA9");
}

}  // namespace
}  // namespace quorvanta
