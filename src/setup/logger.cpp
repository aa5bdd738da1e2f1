/*
 * Writes log lines with time and level to the console, filling in placeholders and colouring the
 * parts where that is allowed. Logger::Write builds a line as a list of runs, with RenderMessage
 * for the message and AppendFailureLines for an exception, and then prints them under the logger's
 * mutex. The Log functions share one global logger behind a second mutex. SetLogger has to come
 * first, because without a logger they do nothing, and the same holds again after CloseAndFlush.
 */
#include "setup/logger.hpp"

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <utility>

#include "common/failure.hpp"
#include "text/utf.hpp"

namespace quorvanta {

namespace {

// A piece of output in one pair of colours. The runs are kept in printing order, so joining their
// Text gives the plain form of the line.
struct Run {
    std::string Text;
    std::optional<ConsoleColor> Foreground;  // none: written without colour (line breaks)
    std::optional<ConsoleColor> Background;
};

// The labels all have three characters, so messages start in the same column.
const char* LevelText(LogLevel level) {
    switch (level) {
        case LogLevel::Verbose:
            return "VRB";
        case LogLevel::Debug:
            return "DBG";
        case LogLevel::Information:
            return "INF";
        case LogLevel::Warning:
            return "WRN";
        case LogLevel::Error:
            return "ERR";
        case LogLevel::Fatal:
            return "FTL";
    }
    return "???";
}

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Text from outside (a server's reason phrase, a file's content in a parser message) must not
// drive the terminal: control characters other than tab become U+FFFD.
std::string WithoutControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // NextCodePoint moves pos forward, which is what ends the loop. Whole characters are
        // tested, not bytes, because bytes from 0x80 to 0x9F also occur inside ordinary ones: "À"
        // is C3 80 in UTF-8.
        char32_t c = text::NextCodePoint(text, pos);
        // Line breaks are replaced too, so a value cannot begin a new line in the log.
        bool control = (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F);
        text::AppendUtf8(out, control ? text::kReplacementCharacter : c);
    }
    return out;
}

std::string RenderValue(const LogValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return "null";
    if (const bool* flag = std::get_if<bool>(&value))
        return *flag ? "True" : "False";
    if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) {
        return fmt::format_int(*number).str();
    }
    // Text is taken to be the only alternative left. A new type in LogValue needs its own branch
    // above, or std::get throws.
    return WithoutControlCharacters(std::get<std::string>(value));
}

ConsoleColor ValueColor(const LogValue& value) {
    if (std::holds_alternative<std::int64_t>(value))
        return ConsoleColor::Magenta;
    if (std::holds_alternative<std::string>(value))
        return ConsoleColor::Cyan;
    return ConsoleColor::Blue;  // truth values and null
}

// Splits the template into literal text and placeholder values; "{{" and "}}" stand for
// single braces, and a placeholder without a property is written as it stands.
void RenderMessage(std::string_view messageTemplate, std::initializer_list<LogProperty> properties,
                   std::vector<Run>& runs) {
    std::string literal;
    // Has to run before a value is added, or the literal text in front of it would be printed
    // after it.
    auto flushLiteral = [&] {
        if (!literal.empty()) {
            runs.push_back({std::move(literal), ConsoleColor::White, std::nullopt});
            literal.clear();
        }
    };
    for (std::size_t i = 0; i < messageTemplate.size(); ++i) {
        char c = messageTemplate[i];
        // Tested before placeholders, so "{{Name}}" is written as "{Name}" and never looked up.
        if ((c == '{' || c == '}') && i + 1 < messageTemplate.size() &&
            messageTemplate[i + 1] == c) {
            literal.push_back(c);
            ++i;
            continue;
        }
        if (c == '{') {
            std::size_t end = i + 1;
            while (end < messageTemplate.size() && IsNameCharacter(messageTemplate[end]))
                ++end;
            // Needs at least one name character and a closing brace right after the name; "{}" and
            // "{a b}" stay literal text.
            if (end < messageTemplate.size() && messageTemplate[end] == '}' && end > i + 1) {
                std::string_view name = messageTemplate.substr(i + 1, end - i - 1);
                const LogProperty* property = nullptr;
                // The search does not stop at a match, so the last of several properties with the
                // same name wins.
                for (const auto& candidate : properties) {
                    if (candidate.Name == name)
                        property = &candidate;
                }
                if (property != nullptr) {
                    flushLiteral();
                    // Only values pass through the control character filter. The template's own
                    // text is written as it stands, so text from outside belongs in a property.
                    runs.push_back(
                        {RenderValue(property->Value), ValueColor(property->Value), std::nullopt});
                } else {
                    literal.append(messageTemplate.substr(i, end - i + 1));
                }
                // Moves to the closing brace, and the loop's own step goes past it: in "{Id}!" end
                // is 3 and reading goes on at index 4.
                i = end;
                continue;
            }
        }
        literal.push_back(c);
    }
    flushLiteral();
}

// Splits the description before filtering it, because WithoutControlCharacters would turn the line
// breaks into replacement characters.
void AppendFailureLines(const std::string& description, std::vector<Run>& runs) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < description.size(); ++i) {
        char c = description[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            line.clear();
            // Takes CR LF as one break; otherwise "a\r\nb" would show an empty line in the middle.
            if (c == '\r' && i + 1 < description.size() && description[i + 1] == '\n')
                ++i;
        } else {
            line.push_back(c);
        }
    }
    // Keeps a last line that has no break, while a description ending in a break gains no empty
    // line.
    if (!line.empty())
        lines.push_back(std::move(line));
    for (const std::string& entry : lines) {
        // Lines that begin with three blanks are the causes; they recede in grey.
        ConsoleColor color = entry.rfind("   ", 0) == 0 ? ConsoleColor::Gray : ConsoleColor::White;
        if (!entry.empty())
            runs.push_back({WithoutControlCharacters(entry), color, std::nullopt});
        runs.push_back({"\r\n", std::nullopt, std::nullopt});
    }
}

// Follows a chain of nested exceptions from the outermost inwards and adds one line for each.
// Every cause gets the same prefix, whatever its depth.
void DescribeInto(const std::exception_ptr& failure, std::string& out, int depth) {
    if (!failure)
        return;
    // AppendFailureLines recognises causes by these three leading blanks, so the two must change
    // together.
    std::string prefix = depth == 0 ? "" : "   ---> ";
    try {
        // An exception_ptr cannot be inspected directly; throwing it again lets the catch clauses
        // sort it by type.
        std::rethrow_exception(failure);
    } catch (const Failure& known) {
        out += prefix + known.Kind() + ": " + known.what();
        try {
            // Does nothing when there is no inner exception. Otherwise it throws that one, and the
            // handler below describes it one level deeper.
            std::rethrow_if_nested(known);
        } catch (...) {
            out += "\n";
            DescribeInto(std::current_exception(), out, depth + 1);
        }
    } catch (const std::exception& other) {
        out += prefix + "Error: " + other.what();
        try {
            std::rethrow_if_nested(other);
        } catch (...) {
            out += "\n";
            DescribeInto(std::current_exception(), out, depth + 1);
        }
    } catch (...) {
        out += prefix + "Error: unknown failure";
    }
}

std::mutex g_globalMutex;
// Shared, so a thread that is still writing keeps the logger alive after the global pointer has
// been replaced or cleared.
std::shared_ptr<Logger> g_logger;

// Copies the pointer under the lock and lets the caller write after releasing it, so slow console
// output does not hold up SetLogger or other threads fetching the logger.
std::shared_ptr<Logger> CurrentLogger() {
    std::lock_guard<std::mutex> lock(g_globalMutex);
    return g_logger;
}

}  // namespace

Logger::Logger(Console& console, bool colors, Clock clock)
    : console_(console), colors_(colors), clock_(std::move(clock)) {}

void Logger::Write(LogLevel level, std::string_view messageTemplate,
                   std::initializer_list<LogProperty> properties,
                   const std::exception_ptr& failure) {
    // Depends on the levels being declared in order of severity. Lower ones return before any
    // rendering is done.
    if (level < LogLevel::Information)
        return;
    try {
        LocalTimeOfDay time = clock_();
        std::vector<Run> runs;
        runs.push_back({"[", ConsoleColor::DarkGray, std::nullopt});
        runs.push_back({fmt::format("{:02}:{:02}:{:02}", time.Hours, time.Minutes, time.Seconds),
                        ConsoleColor::Gray, std::nullopt});
        runs.push_back({" ", ConsoleColor::DarkGray, std::nullopt});
        if (level == LogLevel::Error || level == LogLevel::Fatal) {
            runs.push_back({LevelText(level), ConsoleColor::White, ConsoleColor::Red});
        } else {
            runs.push_back({LevelText(level), ConsoleColor::White, std::nullopt});
        }
        runs.push_back({"] ", ConsoleColor::DarkGray, std::nullopt});
        RenderMessage(messageTemplate, properties, runs);
        runs.push_back({"\r\n", std::nullopt, std::nullopt});
        if (failure)
            AppendFailureLines(DescribeFailure(failure), runs);

        // Taken only once the line is built, and held until it is printed, so lines from different
        // threads do not mix. Testing closed_ under the same lock means nothing is printed after
        // Close has returned.
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
            return;
        // Without colours the whole line, including any failure text, goes out in a single write.
        if (!colors_) {
            std::string whole;
            for (const Run& run : runs)
                whole += run.Text;
            console_.Write(whole);
            return;
        }
        for (const Run& run : runs) {
            if (run.Foreground) {
                console_.WriteColored(run.Text, *run.Foreground, run.Background);
            } else {
                console_.Write(run.Text);
            }
        }
    } catch (...) {
        // A log line must never fail the run.
    }
}

// Waits for a line that is being printed; later writes return without output.
void Logger::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

std::unique_ptr<Logger> CreateConsoleLogger(Console& console, const Environment& env) {
    console.EnableVirtualTerminalProcessing();
    std::optional<std::string> noColor = env.Get("NO_COLOR");
    // Colours need both streams to be unredirected, even though the log may use only one. NO_COLOR
    // turns them off only when it has a non-empty value.
    bool colors = !console.IsOutputRedirected() && !console.IsErrorRedirected() &&
                  !(noColor && !noColor->empty());
    return std::make_unique<Logger>(console, colors, CurrentLocalTimeOfDay);
}

LocalTimeOfDay CurrentLocalTimeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of localtime_r.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return {local.tm_hour, local.tm_min, local.tm_sec};
}

// A null pointer gives empty text.
std::string DescribeFailure(const std::exception_ptr& failure) {
    std::string out;
    DescribeInto(failure, out, 0);
    return out;
}

namespace Log {

// Replaces the current logger without closing it. A null argument turns logging off.
void SetLogger(std::unique_ptr<Logger> logger) {
    std::lock_guard<std::mutex> lock(g_globalMutex);
    g_logger = std::move(logger);
}

void Information(std::string_view messageTemplate, std::initializer_list<LogProperty> properties) {
    if (auto logger = CurrentLogger())
        logger->Write(LogLevel::Information, messageTemplate, properties);
}

void Error(std::string_view messageTemplate, std::initializer_list<LogProperty> properties,
           const std::exception_ptr& failure) {
    if (auto logger = CurrentLogger()) {
        logger->Write(LogLevel::Error, messageTemplate, properties, failure);
    }
}

// Detaches the logger first, so new calls find none, and closes it outside the global lock because
// Close may have to wait for a line in progress. A second call finds no logger and does nothing.
void CloseAndFlush() {
    std::shared_ptr<Logger> old;
    {
        std::lock_guard<std::mutex> lock(g_globalMutex);
        old = std::move(g_logger);
        g_logger.reset();
    }
    if (old)
        old->Close();
}

}  // namespace Log

}  // namespace quorvanta
