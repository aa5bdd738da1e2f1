#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/models.hpp"
#include "platform/console.hpp"

namespace quorvanta {

// True when some argument after the first exact occurrence of name exists; value is that
// argument (empty text when not found).
bool TryGetOption(const std::vector<std::string>& arguments, std::string_view name,
                  std::string& value);

// How many key presses a console key event counts as for key entry (0 when skipped).
int CountedKeyPresses(const KeyEventRecord& event);

// Reads the key without echo until Enter: Backspace removes the last UTF-16 code unit,
// control characters are ignored. Writes nothing.
std::string ReadMasked(Console& console);

// A whole number in invariant form: blanks around it, one sign, ASCII digits, 32 bits,
// trailing NULs allowed.
bool TryParseWholeNumber(std::string_view answer, std::int32_t& value);

// Lists the models, asks for the default one and returns the list's element itself.
// Fails when it reaches an absent entry.
const QuorvantaModel& PromptForModel(Console& console, const ModelList& models);

// "Press Enter to exit.", then one line or the end of input, read on a worker thread.
int WaitForEnterAsync(Console& console, int exitCode);

}  // namespace quorvanta
