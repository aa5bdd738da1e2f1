#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta {

// One key event in the form the Windows console delivers it; the Linux layer translates
// terminal bytes into the same records so the key rules stay portable.
struct KeyEventRecord {
    bool KeyDown = true;
    std::uint16_t RepeatCount = 1;
    std::uint16_t VirtualKeyCode = 0;
    char16_t Character = 0;
    std::uint32_t ControlKeyState = 0;
};

namespace control_key {
inline constexpr std::uint32_t kRightAltPressed = 0x0001;
inline constexpr std::uint32_t kLeftAltPressed = 0x0002;
inline constexpr std::uint32_t kRightCtrlPressed = 0x0004;
inline constexpr std::uint32_t kLeftCtrlPressed = 0x0008;
inline constexpr std::uint32_t kShiftPressed = 0x0010;
inline constexpr std::uint32_t kEnhancedKey = 0x0100;
}  // namespace control_key

namespace virtual_key {
inline constexpr std::uint16_t kBackspace = 0x08;
inline constexpr std::uint16_t kTab = 0x09;
inline constexpr std::uint16_t kClear = 0x0C;
inline constexpr std::uint16_t kEnter = 0x0D;
inline constexpr std::uint16_t kShift = 0x10;
inline constexpr std::uint16_t kControl = 0x11;
inline constexpr std::uint16_t kAlt = 0x12;
inline constexpr std::uint16_t kCapsLock = 0x14;
inline constexpr std::uint16_t kEscape = 0x1B;
inline constexpr std::uint16_t kSpace = 0x20;
inline constexpr std::uint16_t kPageUp = 0x21;
inline constexpr std::uint16_t kPageDown = 0x22;
inline constexpr std::uint16_t kEnd = 0x23;
inline constexpr std::uint16_t kHome = 0x24;
inline constexpr std::uint16_t kLeft = 0x25;
inline constexpr std::uint16_t kUp = 0x26;
inline constexpr std::uint16_t kRight = 0x27;
inline constexpr std::uint16_t kDown = 0x28;
inline constexpr std::uint16_t kInsert = 0x2D;
inline constexpr std::uint16_t kDelete = 0x2E;
inline constexpr std::uint16_t kNumpad0 = 0x60;
inline constexpr std::uint16_t kNumpad9 = 0x69;
inline constexpr std::uint16_t kF1 = 0x70;
inline constexpr std::uint16_t kNumLock = 0x90;
inline constexpr std::uint16_t kScrollLock = 0x91;
inline constexpr std::uint16_t kPacket = 0xE7;  // a character with no key of its own
}  // namespace virtual_key

// The sixteen console colours, in the order of the Windows attribute values.
enum class ConsoleColor : std::uint8_t {
    Black,
    DarkBlue,
    DarkGreen,
    DarkCyan,
    DarkRed,
    DarkMagenta,
    DarkYellow,
    Gray,
    DarkGray,
    Blue,
    Green,
    Cyan,
    Red,
    Magenta,
    Yellow,
    White,
};

// The process console: standard input, output and error. Unit tests use a scripted one.
class Console {
  public:
    virtual ~Console() = default;

    // Key entry: between these two calls the terminal delivers keys one by one without
    // echo. Begin fails with ConsoleFailure when standard input is no interactive console.
    virtual void BeginKeyInput() {}
    virtual void EndKeyInput() noexcept {}

    // Next key event of standard input, without echo. Non-key events are skipped. Fails
    // with ConsoleFailure when standard input is no interactive console.
    virtual KeyEventRecord ReadKeyEvent() = 0;

    // One line of standard input without its terminator; nullopt at the end of input.
    // Fails with IoFailure on an input error.
    virtual std::optional<std::string> ReadLine() = 0;

    // Writes UTF-8 text to standard output and flushes it.
    virtual void Write(std::string_view text) = 0;

    // Writes text in the given colours, then restores the console's colours. Without a
    // background the current one is kept.
    virtual void WriteColored(std::string_view text, ConsoleColor foreground,
                              std::optional<ConsoleColor> background) = 0;

    // Not a character device, or its console mode cannot be read.
    virtual bool IsOutputRedirected() = 0;
    virtual bool IsErrorRedirected() = 0;

    // Adds ENABLE_VIRTUAL_TERMINAL_PROCESSING to standard output's console mode where the
    // platform has it; failures are ignored.
    virtual void EnableVirtualTerminalProcessing() = 0;
};

// The console of this process.
Console& SystemConsole();

}  // namespace quorvanta
