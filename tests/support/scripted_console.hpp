/*
 * Plays the console's part in a test: the test fills Keys and Lines, hands the object over as a
 * Console, and afterwards inspects what was written. Reads take from the front of the two queues.
 * Each write is kept three ways: joined in Output, split by call in Runs with its colours, and as
 * an entry in the journal. Because the journal can belong to the test and be shared, it shows how
 * prompts, reads and the steps of other fakes interleave.
 */
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "support/fake_environment.hpp"

namespace quorvanta::testing {

// A console that plays back scripted keys and lines and records everything written, in
// order, into a journal that fakes of other seams can share.
class ScriptedConsole : public Console {
  public:
    // One write call. Foreground is empty for text from Write and set for text from WriteColored,
    // so a test can tell plain output from coloured.
    struct Run {
        std::string Text;
        std::optional<ConsoleColor> Foreground;
        std::optional<ConsoleColor> Background;
    };

    // A journal passed in is borrowed and must outlive the console; without one, entries go to
    // ownJournal_.
    explicit ScriptedConsole(std::vector<std::string>* journal = nullptr)
        : journal_(journal ? journal : &ownJournal_) {}

    // Input.
    bool Interactive = true;
    std::deque<KeyEventRecord> Keys;
    std::deque<std::optional<std::string>> Lines;  // nullopt or running out: end of input
    int FailingLineReads = 0;                      // that many next line reads fail

    // Output.
    bool OutputRedirected = false;
    bool ErrorRedirected = false;
    int VirtualTerminalRequests = 0;
    std::string Output;
    std::vector<Run> Runs;

    // Queues one event per UTF-16 unit, so a character outside the BMP arrives as two events, its
    // surrogates in order.
    void TypeText(const std::u16string& text) {
        for (char16_t c : text) {
            KeyEventRecord key;
            key.VirtualKeyCode = virtual_key::kPacket;
            key.Character = c;
            Keys.push_back(key);
        }
    }
    void PressKey(std::uint16_t virtualKey, char16_t character = 0, std::uint32_t state = 0) {
        KeyEventRecord key;
        key.VirtualKeyCode = virtualKey;
        key.Character = character;
        key.ControlKeyState = state;
        Keys.push_back(key);
    }
    void PressEnter() { PressKey(virtual_key::kEnter, u'\r'); }

    void BeginKeyInput() override {
        if (!Interactive) {
            throw ConsoleFailure("Cannot read keys: input is redirected.");
        }
        journal_->push_back("keys-begin");
    }
    void EndKeyInput() noexcept override { journal_->push_back("keys-end"); }

    KeyEventRecord ReadKeyEvent() override {
        // Throwing here makes a test that reads too many keys fail instead of waiting forever.
        if (Keys.empty())
            throw IoFailure("scripted keys ran out");
        KeyEventRecord key = Keys.front();
        Keys.pop_front();
        return key;
    }

    std::optional<std::string> ReadLine() override {
        journal_->push_back("read-line");
        // A failing read is journaled but takes nothing from Lines, so a retry still gets the line
        // that was due.
        if (FailingLineReads > 0) {
            --FailingLineReads;
            throw IoFailure("scripted input error");
        }
        if (Lines.empty())
            return std::nullopt;
        // A queued nullopt reports end of input once; lines queued behind it can still be read.
        auto line = Lines.front();
        Lines.pop_front();
        return line;
    }

    void Write(std::string_view text) override {
        Output.append(text);
        Runs.push_back({std::string(text), std::nullopt, std::nullopt});
        journal_->push_back("out:" + std::string(text));
    }

    void WriteColored(std::string_view text, ConsoleColor foreground,
                      std::optional<ConsoleColor> background) override {
        Output.append(text);
        Runs.push_back({std::string(text), foreground, background});
        journal_->push_back("out:" + std::string(text));
    }

    bool IsOutputRedirected() override { return OutputRedirected; }
    bool IsErrorRedirected() override { return ErrorRedirected; }
    void EnableVirtualTerminalProcessing() override { ++VirtualTerminalRequests; }

    const std::vector<std::string>& Journal() const { return *journal_; }

  private:
    std::vector<std::string> ownJournal_;
    std::vector<std::string>* journal_;
};

}  // namespace quorvanta::testing
