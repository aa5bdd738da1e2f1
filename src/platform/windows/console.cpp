#include "platform/console.hpp"

#include <windows.h>

#include <mutex>
#include <string>

#include "common/failure.hpp"
#include "platform/windows/win_text.hpp"
#include "text/utf.hpp"

namespace quorvanta {

namespace {

bool IsConsoleHandle(HANDLE handle) {
    DWORD mode = 0;
    // A character device is not enough, since NUL is one too; GetConsoleMode succeeds only on a
    // console. A null or invalid standard handle counts as no console.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// What a standard output handle is, found out on its first use and kept: an open handle
// goes on referring to the same console or file, and every question asked of it is a round
// trip to the console host.
class OutputHandle {
  public:
    explicit OutputHandle(DWORD which) : which_(which) {}

    HANDLE Handle() {
        Probe();
        return handle_;
    }

    bool IsConsole() {
        Probe();
        return console_;
    }

    // The code page of redirected output, taken at the first redirected write and kept for
    // the run, so that a file or pipe holds one encoding throughout even when another
    // process on the same console changes its output code page meanwhile.
    UINT RedirectedCodePage() {
        std::call_once(codePageProbed_, [this] {
            codePage_ = GetConsoleOutputCP();
            if (codePage_ == 0)
                codePage_ = CP_UTF8;
        });
        return codePage_;
    }

  private:
    void Probe() {
        std::call_once(probed_, [this] {
            handle_ = GetStdHandle(which_);
            console_ = IsConsoleHandle(handle_);
        });
    }

    DWORD which_;
    std::once_flag probed_;
    HANDLE handle_ = nullptr;
    bool console_ = false;
    std::once_flag codePageProbed_;
    UINT codePage_ = CP_UTF8;
};

void WriteToHandle(OutputHandle& output, std::string_view text) {
    if (text.empty())
        return;
    HANDLE handle = output.Handle();
    std::wstring wide = win::ToWide(text);
    if (output.IsConsole()) {
        const wchar_t* data = wide.data();
        std::size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            if (!WriteConsoleW(handle, data, static_cast<DWORD>(left), &written, nullptr)) {
                throw IoFailure("Could not write to the console: " +
                                win::SystemMessage(GetLastError()));
            }
            data += written;
            left -= written;
        }
        return;
    }
    // A pipe or file receives the console's output code page, like every console program.
    std::string bytes = win::FromWide(wide, output.RedirectedCodePage());
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, static_cast<DWORD>(left), &written, nullptr)) {
            throw IoFailure("Could not write to standard output: " +
                            win::SystemMessage(GetLastError()));
        }
        data += written;
        left -= written;
    }
}

class WindowsConsole final : public Console {
  public:
    // The handle is dropped: the call serves to throw early, before a key is awaited, when input
    // is not a console.
    void BeginKeyInput() override { InputConsole(); }

    KeyEventRecord ReadKeyEvent() override {
        HANDLE input = InputConsole();
        for (;;) {
            INPUT_RECORD record;
            DWORD count = 0;
            if (!ReadConsoleInputW(input, &record, 1, &count)) {
                throw IoFailure("Could not read from the console: " +
                                win::SystemMessage(GetLastError()));
            }
            // Mouse, focus, menu and buffer size records share the queue with keys and are
            // skipped. Key releases do get through, with KeyDown false, so callers must tell them
            // from presses.
            if (count == 0 || record.EventType != KEY_EVENT)
                continue;
            const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
            KeyEventRecord event;
            event.KeyDown = key.bKeyDown != FALSE;
            event.RepeatCount = key.wRepeatCount;
            event.VirtualKeyCode = key.wVirtualKeyCode;
            event.Character = static_cast<char16_t>(key.uChar.UnicodeChar);
            event.ControlKeyState = key.dwControlKeyState;
            return event;
        }
    }

    std::optional<std::string> ReadLine() override {
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        if (IsConsoleHandle(input)) {
            return ReadConsoleLine(input);
        }
        return ReadRedirectedLine(input);
    }

    void Write(std::string_view text) override { WriteToHandle(output_, text); }

    void WriteColored(std::string_view text, ConsoleColor foreground,
                      std::optional<ConsoleColor> background) override {
        HANDLE output = output_.Handle();
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(output, &info)) {
            WriteToHandle(output_, text);
            return;
        }
        WORD previous = info.wAttributes;
        WORD back = background ? static_cast<WORD>(static_cast<int>(*background) << 4)
                               : static_cast<WORD>(previous & 0xF0);
        SetConsoleTextAttribute(output, static_cast<WORD>(back | static_cast<int>(foreground)));
        try {
            WriteToHandle(output_, text);
        } catch (...) {
            SetConsoleTextAttribute(output, previous);
            throw;
        }
        SetConsoleTextAttribute(output, previous);
    }

    bool IsOutputRedirected() override { return !output_.IsConsole(); }
    bool IsErrorRedirected() override { return !error_.IsConsole(); }

    void EnableVirtualTerminalProcessing() override {
        HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD mode = 0;
        if (output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode)) {
            SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
    }

  private:
    static HANDLE InputConsole() {
        HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        if (!IsConsoleHandle(input)) {
            throw ConsoleFailure(
                "Cannot read keys when the program has no console or when console input has "
                "been redirected.");
        }
        return input;
    }

    static std::optional<std::string> ReadConsoleLine(HANDLE input) {
        std::wstring line;
        for (;;) {
            wchar_t buffer[256];
            DWORD count = 0;
            if (!ReadConsoleW(input, buffer, 256, &count, nullptr)) {
                throw IoFailure("Could not read from the console: " +
                                win::SystemMessage(GetLastError()));
            }
            // Nothing read means the end of input, but text gathered by earlier reads is still
            // returned as a last line.
            if (count == 0) {
                if (line.empty())
                    return std::nullopt;
                break;
            }
            line.append(buffer, count);
            // A line longer than the buffer comes in pieces: 300 characters with CR LF arrive as
            // 256 units and then 46, and only the second piece ends in a line feed.
            if (!line.empty() && line.back() == L'\n')
                break;
        }
        while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r'))
            line.pop_back();
        // Ctrl+Z at the start of a line is the console's end of input.
        if (!line.empty() && line.front() == L'\x1A')
            return std::nullopt;
        return win::FromWide(line, CP_UTF8);
    }

    // Ends a line at LF, CR LF or a lone CR. Reading one byte at a time leaves what follows the
    // line in the handle for the next call; the one byte that may be read too far is kept in
    // pushedBack_.
    std::optional<std::string> ReadRedirectedLine(HANDLE input) {
        std::string bytes;
        bool any = false;
        for (;;) {
            char c = 0;
            if (pushedBack_) {
                c = *pushedBack_;
                pushedBack_.reset();
            } else {
                DWORD count = 0;
                if (!ReadFile(input, &c, 1, &count, nullptr)) {
                    DWORD error = GetLastError();
                    // A pipe whose writer has closed its end reports an error rather than zero
                    // bytes; both mean the end of input.
                    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
                        count = 0;
                    else
                        throw IoFailure("Could not read from standard input: " +
                                        win::SystemMessage(error));
                }
                if (count == 0) {
                    // This tells an empty line from the end: "\n" gives an empty text and then
                    // nullopt, while a last line without a line break is still returned.
                    if (!any)
                        return std::nullopt;
                    break;
                }
            }
            any = true;
            if (c == '\n')
                break;
            if (c == '\r') {
                char next = 0;
                DWORD count = 0;
                // CR LF is one line break, so its LF is swallowed. For "a\rb\n" this call returns
                // "a" and keeps 'b', and the next call starts with it and returns "b".
                if (ReadFile(input, &next, 1, &count, nullptr) && count == 1 && next != '\n') {
                    pushedBack_ = next;
                }
                break;
            }
            bytes.push_back(c);
        }
        // Decoding waits until the whole line is gathered, so a character of several bytes is
        // never split.
        UINT codePage = GetConsoleCP();
        if (codePage == 0)
            codePage = CP_UTF8;
        return win::FromWide(win::ToWide(bytes, codePage), CP_UTF8);
    }

    std::optional<char> pushedBack_;
    OutputHandle output_{STD_OUTPUT_HANDLE};
    OutputHandle error_{STD_ERROR_HANDLE};
};

}  // namespace

// Sharing one instance matters for redirected input: a byte held in pushedBack_ would be lost to a
// second one.
Console& SystemConsole() {
    static WindowsConsole console;
    return console;
}

}  // namespace quorvanta
