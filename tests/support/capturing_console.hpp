/*
 * Lets code that needs a Console run in a test without a terminal: plain and coloured writes go to
 * one string in call order, while a line read returns nothing and a key read throws.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "platform/console.hpp"

namespace quorvanta::testing {

// Collects everything written, colours dropped; has no input.
class CapturingConsole : public Console {
  public:
    std::string output;

    KeyEventRecord ReadKeyEvent() override { throw ConsoleFailure("no keys in this test"); }
    std::optional<std::string> ReadLine() override { return std::nullopt; }
    void Write(std::string_view text) override { output += text; }
    void WriteColored(std::string_view text, ConsoleColor, std::optional<ConsoleColor>) override {
        output += text;
    }
    // Both streams count as redirected, so callers that ask find no terminal.
    bool IsOutputRedirected() override { return true; }
    bool IsErrorRedirected() override { return true; }
    void EnableVirtualTerminalProcessing() override {}
};

}  // namespace quorvanta::testing
