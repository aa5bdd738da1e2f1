#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/console.hpp"
#include "platform/environment.hpp"

namespace quorvanta {

enum class LogLevel { Verbose, Debug, Information, Warning, Error, Fatal };

// Value of a named placeholder: null, a truth value, an integer or a text.
using LogValue = std::variant<std::monostate, bool, std::int64_t, std::string>;

struct LogProperty {
    std::string Name;
    LogValue Value;
};

struct LocalTimeOfDay {
    int Hours = 0;
    int Minutes = 0;
    int Seconds = 0;
};

// Writes "[HH:mm:ss LVL] message" lines and the attached failure to standard output,
// each event whole under one lock and flushed; write failures are swallowed.
class Logger {
  public:
    using Clock = std::function<LocalTimeOfDay()>;

    Logger(Console& console, bool colors, Clock clock);

    void Write(LogLevel level, std::string_view messageTemplate,
               std::initializer_list<LogProperty> properties = {},
               const std::exception_ptr& failure = nullptr);

    // Completes the output; nothing is written afterwards.
    void Close();

  private:
    Console& console_;
    bool colors_;
    Clock clock_;
    std::mutex mutex_;
    bool closed_ = false;
};

// Colours are on unless standard output or standard error is redirected or NO_COLOR holds at
// least one character. Turns on virtual-terminal processing of the console; writes nothing.
std::unique_ptr<Logger> CreateConsoleLogger(Console& console, const Environment& env);

// The local time of day from the system clock.
LocalTimeOfDay CurrentLocalTimeOfDay();

// Text form of an attached failure: "Kind: message" and each nested cause on a line of its own
// beginning with three blanks. Lines are separated by "\n".
std::string DescribeFailure(const std::exception_ptr& failure);

// The process-wide logger. Until one is set, and after CloseAndFlush, events are dropped.
namespace Log {
void SetLogger(std::unique_ptr<Logger> logger);
void Information(std::string_view messageTemplate,
                 std::initializer_list<LogProperty> properties = {});
void Error(std::string_view messageTemplate, std::initializer_list<LogProperty> properties = {},
           const std::exception_ptr& failure = nullptr);
// Swaps in the silent logger and closes the old one.
void CloseAndFlush();
}  // namespace Log

}  // namespace quorvanta
