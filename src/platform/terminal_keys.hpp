#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.hpp"

namespace quorvanta {

// Turns the bytes a terminal sends in non-canonical mode into the key events a Windows
// console would deliver: Enter, Backspace (DEL or BS), Tab, Escape, Ctrl with a letter,
// escape sequences for arrows, Home/End, Insert/Delete, Page Up/Down and function keys
// (character 0), and UTF-8 text as one event per UTF-16 code unit.
class TerminalKeyDecoder {
  public:
    // Decodes what it can; an escape sequence or UTF-8 character cut off at the end stays
    // pending until more bytes come or Flush is called.
    void Feed(std::string_view bytes, std::vector<KeyEventRecord>& out);

    bool HasPending() const { return !pending_.empty(); }

    // No more bytes are coming soon: a lone ESC is the Escape key, a cut-off character U+FFFD.
    void Flush(std::vector<KeyEventRecord>& out);

  private:
    // Decodes from the start of pending_; returns false when it needs more bytes.
    bool DecodeOne(std::vector<KeyEventRecord>& out, bool final);

    std::string pending_;
};

}  // namespace quorvanta
