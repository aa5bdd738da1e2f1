#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.hpp"

namespace quorvanta {

// Turns the bytes a terminal sends in non-canonical mode into the key events a Windows
// console would deliver: Enter, Backspace (DEL or BS), Tab, Escape, Ctrl with a letter,
// escape sequences for arrows, Home/End, Insert/Delete, Page Up/Down and function keys
// (character 0), and UTF-8 text as one event per UTF-16 code unit.
//
// Decodes the key at the start of bytes into out and returns how many bytes it took. Returns
// 0, adding nothing, when the key may continue beyond the bytes given and final is false;
// with final set the bytes are all there is (a lone ESC is then the Escape key).
std::size_t DecodeTerminalKey(std::string_view bytes, bool final, std::vector<KeyEventRecord>& out);

// The same over a stream of reads.
class TerminalKeyDecoder {
  public:
    // Decodes what it can; an escape sequence or UTF-8 character cut off at the end stays
    // pending until more bytes come or Flush is called.
    void Feed(std::string_view bytes, std::vector<KeyEventRecord>& out);

    bool HasPending() const { return !pending_.empty(); }

    // No more bytes are coming soon: a lone ESC is the Escape key, a cut-off character U+FFFD.
    void Flush(std::vector<KeyEventRecord>& out);

  private:
    std::string pending_;
};

}  // namespace quorvanta
