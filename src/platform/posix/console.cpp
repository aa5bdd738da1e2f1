#include "platform/console.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "platform/terminal_keys.hpp"
#include "text/utf.hpp"

namespace quorvanta {

namespace {

// Terminal settings saved while key entry runs; the signal handlers restore them so that
// Ctrl+C or a kill never leaves the user's terminal without echo.
struct termios g_savedTerminal;
std::atomic<bool> g_terminalRaw{false};

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previousActions[sizeof(kRestoringSignals) / sizeof(int)];
struct sigaction g_previousStop;
struct sigaction g_previousContinue;

// TCSANOW, not TCSAFLUSH: what the user typed ahead (the next answers) must survive.
void RestoreTerminal() {
    if (g_terminalRaw.load()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    }
}

void ApplyRawMode() {
    struct termios raw = g_savedTerminal;
    // No echo and no line editing; ISIG stays so Ctrl+C still ends the program.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void OnTerminatingSignal(int signal) {
    RestoreTerminal();
    // Die by the same signal, as the default action would have.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

void OnStop(int) {
    RestoreTerminal();
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &fallback, nullptr);
    raise(SIGTSTP);
}

void OnContinue(int) {
    // Back from a stop: take the terminal again and re-arm the stop handler.
    if (g_terminalRaw.load()) {
        ApplyRawMode();
    }
    struct sigaction stop;
    std::memset(&stop, 0, sizeof stop);
    stop.sa_handler = OnStop;
    sigaction(SIGTSTP, &stop, nullptr);
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw IoFailure(std::string("Could not write to standard output: ") +
                            std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

const char* AnsiColor(ConsoleColor color) {
    static const char* const kCodes[] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                         "90", "94", "92", "96", "91", "95", "93", "97"};
    return kCodes[static_cast<int>(color)];
}

const char* AnsiBackground(ConsoleColor color) {
    static const char* const kCodes[] = {"40",  "44",  "42",  "46",  "41",  "45",  "43",  "47",
                                         "100", "104", "102", "106", "101", "105", "103", "107"};
    return kCodes[static_cast<int>(color)];
}

class PosixConsole final : public Console {
  public:
    void BeginKeyInput() override {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) {
            throw ConsoleFailure(
                "Cannot read keys when standard input is not an interactive terminal.");
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnTerminatingSignal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            sigaction(kRestoringSignals[i], &action, &g_previousActions[i]);
        }
        action.sa_handler = OnStop;
        sigaction(SIGTSTP, &action, &g_previousStop);
        action.sa_handler = OnContinue;
        sigaction(SIGCONT, &action, &g_previousContinue);
        g_terminalRaw.store(true);
        ApplyRawMode();
    }

    void EndKeyInput() noexcept override {
        if (!g_terminalRaw.load())
            return;
        RestoreTerminal();
        g_terminalRaw.store(false);
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            sigaction(kRestoringSignals[i], &g_previousActions[i], nullptr);
        }
        sigaction(SIGTSTP, &g_previousStop, nullptr);
        sigaction(SIGCONT, &g_previousContinue, nullptr);
        keys_.clear();
    }

    KeyEventRecord ReadKeyEvent() override {
        if (!g_terminalRaw.load()) {
            throw ConsoleFailure(
                "Cannot read keys when standard input is not an interactive terminal.");
        }
        // One key at a time from the bytes read so far, so that whatever follows Enter stays
        // unread for the next line read.
        while (keys_.empty()) {
            std::vector<KeyEventRecord> decoded;
            if (!pending_.empty()) {
                std::size_t used = DecodeTerminalKey(pending_, false, decoded);
                if (used == 0) {
                    // An escape sequence arrives in one burst; a lone ESC with nothing after
                    // it within a moment is the Escape key.
                    struct pollfd waiting = {STDIN_FILENO, POLLIN, 0};
                    if (poll(&waiting, 1, 50) == 0) {
                        used = DecodeTerminalKey(pending_, true, decoded);
                    }
                }
                if (used > 0) {
                    pending_.erase(0, used);
                    keys_.insert(keys_.end(), decoded.begin(), decoded.end());
                    continue;
                }
            }
            char buffer[256];
            ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throw IoFailure(std::string("Could not read from the terminal: ") +
                                std::strerror(errno));
            }
            if (count == 0) {
                throw IoFailure("The terminal was closed while a key was awaited.");
            }
            pending_.append(buffer, static_cast<std::size_t>(count));
        }
        KeyEventRecord key = keys_.front();
        keys_.pop_front();
        return key;
    }

    std::optional<std::string> ReadLine() override {
        std::string line;
        bool any = false;
        char c = 0;
        while (ReadByte(c, true)) {
            any = true;
            if (c == '\n')
                break;
            if (c == '\r') {
                // CR LF is one terminator; peek for the LF without blocking on a terminal.
                char next = 0;
                if (ReadByte(next, false) && next != '\n')
                    pending_.insert(0, 1, next);
                break;
            }
            line.push_back(c);
        }
        if (!any)
            return std::nullopt;
        return text::ToValidUtf8(line);
    }

    void Write(std::string_view text) override { WriteAll(STDOUT_FILENO, text); }

    void WriteColored(std::string_view text, ConsoleColor foreground,
                      std::optional<ConsoleColor> background) override {
        std::string run = "\x1b[";
        run += AnsiColor(foreground);
        if (background) {
            run += ';';
            run += AnsiBackground(*background);
        }
        run += 'm';
        run.append(text);
        run += "\x1b[0m";
        WriteAll(STDOUT_FILENO, run);
    }

    bool IsOutputRedirected() override { return !isatty(STDOUT_FILENO); }
    bool IsErrorRedirected() override { return !isatty(STDERR_FILENO); }
    void EnableVirtualTerminalProcessing() override {}

  private:
    // One byte of standard input, the type-ahead kept from key entry first. False at the end
    // of input, or, without wait, when no byte is there yet.
    bool ReadByte(char& c, bool wait) {
        if (!pending_.empty()) {
            c = pending_.front();
            pending_.erase(0, 1);
            return true;
        }
        for (;;) {
            if (!wait) {
                struct pollfd waiting = {STDIN_FILENO, POLLIN, 0};
                if (poll(&waiting, 1, 0) <= 0)
                    return false;
            }
            ssize_t count = ::read(STDIN_FILENO, &c, 1);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                throw IoFailure(std::string("Could not read from standard input: ") +
                                std::strerror(errno));
            }
            return count == 1;
        }
    }

    std::string pending_;  // bytes read from standard input and not used yet
    std::deque<KeyEventRecord> keys_;
};

}  // namespace

Console& SystemConsole() {
    static PosixConsole console;
    return console;
}

}  // namespace quorvanta
