/*
 * Checks the log output by running Logger against a ScriptedConsole, which records the whole text
 * in Output and the single writes with their colours in Runs. A fixed clock makes the time in each
 * line predictable. Later tests cover how CreateConsoleLogger decides on colours and how the
 * static Log front passes events to the logger it was given. That logger is shared state, so the
 * test that sets it also closes it.
 */
#include "setup/logger.hpp"

#include <gtest/gtest.h>

#include "common/failure.hpp"
#include "support/scripted_console.hpp"

namespace quorvanta {
namespace {

using testing::FakeEnvironment;
using testing::ScriptedConsole;

// Stands in for the clock, so that lines start with 14:03:07 whatever the time of the run.
LocalTimeOfDay At140307() {
    return {14, 3, 7};
}

// Returns a RequestFailure that carries an IoFailure as its cause. throw_with_nested picks up the
// exception being handled, so it has to be called inside the inner catch block.
std::exception_ptr NestedFailure() {
    try {
        try {
            throw IoFailure("connection refused");
        } catch (...) {
            std::throw_with_nested(RequestFailure("Could not connect to 127.0.0.1:9."));
        }
    } catch (...) {
        return std::current_exception();
    }
}

// A placeholder without a matching property stays as it is, doubled braces become single ones, and
// 1234567 is printed without digit grouping. Of the six events the Debug one is dropped, which
// leaves the five writes counted at the end.
TEST(Logger, WritesTheLineFormatWithoutColours) {
    ScriptedConsole console;
    Logger logger(console, false, At140307);
    logger.Write(LogLevel::Error, "An API key is required.");
    logger.Write(LogLevel::Error, "Quorvanta key validation failed with HTTP {StatusCode}.",
                 {{"StatusCode", std::int64_t{401}}});
    logger.Write(LogLevel::Information, "Quorvanta setup completed.");
    logger.Write(LogLevel::Debug, "dropped below the minimum level");
    logger.Write(LogLevel::Error, "Setup failed.", {}, NestedFailure());
    logger.Write(LogLevel::Information, "{Missing} {{braces}} {Big}",
                 {{"Big", std::int64_t{1234567}}});
    EXPECT_EQ(console.Output,
              "[14:03:07 ERR] An API key is required.\r\n"
              "[14:03:07 ERR] Quorvanta key validation failed with HTTP 401.\r\n"
              "[14:03:07 INF] Quorvanta setup completed.\r\n"
              "[14:03:07 ERR] Setup failed.\r\n"
              "RequestFailure: Could not connect to 127.0.0.1:9.\r\n"
              "   ---> IoFailure: connection refused\r\n"
              "[14:03:07 INF] {Missing} {braces} 1234567\r\n");
    // Without colours each event is one write, so it appears whole.
    EXPECT_EQ(console.Runs.size(), 5u);
}

// With colours one event is split into many writes. The colour of a value follows its type:
// numbers are magenta, texts cyan, and both booleans and null blue.
TEST(Logger, ColoursEachPartOfTheLine) {
    ScriptedConsole console;
    Logger logger(console, true, At140307);
    logger.Write(LogLevel::Error, "failed with HTTP {StatusCode} for {Name} {Flag} {Nothing}.",
                 {{"StatusCode", std::int64_t{500}},
                  {"Name", std::string("check")},
                  {"Flag", true},
                  {"Nothing", std::monostate{}}},
                 NestedFailure());
    using C = ConsoleColor;
    using Run = ScriptedConsole::Run;
    // Each row is text, foreground and background, where {} means that no colour was set. Line
    // breaks have neither colour, so a background such as the red of ERR cannot run on into the
    // next line.
    const std::vector<std::tuple<std::string, std::optional<C>, std::optional<C>>> expected = {
        {"[", C::DarkGray, {}},
        {"14:03:07", C::Gray, {}},
        {" ", C::DarkGray, {}},
        {"ERR", C::White, C::Red},
        {"] ", C::DarkGray, {}},
        {"failed with HTTP ", C::White, {}},
        {"500", C::Magenta, {}},
        {" for ", C::White, {}},
        {"check", C::Cyan, {}},
        {" ", C::White, {}},
        {"True", C::Blue, {}},
        {" ", C::White, {}},
        {"null", C::Blue, {}},
        {".", C::White, {}},
        {"\r\n", {}, {}},
        {"RequestFailure: Could not connect to 127.0.0.1:9.", C::White, {}},
        {"\r\n", {}, {}},
        {"   ---> IoFailure: connection refused", C::Gray, {}},
        {"\r\n", {}, {}},
    };
    // This has to be an assertion that ends the test, because the loop indexes both lists by the
    // size of one.
    ASSERT_EQ(console.Runs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Run& run = console.Runs[i];
        EXPECT_EQ(run.Text, std::get<0>(expected[i])) << i;
        EXPECT_EQ(run.Foreground, std::get<1>(expected[i])) << i;
        EXPECT_EQ(run.Background, std::get<2>(expected[i])) << i;
    }
    console.Runs.clear();
    logger.Write(LogLevel::Information, "done");
    // The bracket, the time and the space come first, so the level is run 3. INF has no
    // background, unlike ERR.
    EXPECT_EQ(console.Runs[3].Text, "INF");
    EXPECT_EQ(console.Runs[3].Background, std::nullopt);
}

// Escape, bell and the byte 9C each become U+FFFD, in property values as well as in exception
// messages; the tab is kept. What followed the escape, such as [31m, then appears as ordinary
// text.
TEST(Logger, KeepsControlCharactersFromOutsideAwayFromTheTerminal) {
    ScriptedConsole console;
    Logger logger(console, false, At140307);
    std::exception_ptr failure;
    try {
        throw RequestFailure(
            "Response status code does not indicate success: 500 (\x1b[2J\x07Oops\x1b]0;x\x9c).");
    } catch (...) {
        failure = std::current_exception();
    }
    logger.Write(LogLevel::Error, "Setup failed. {Name}", {{"Name", std::string("a\x1b[31mb\tc")}},
                 failure);
    EXPECT_EQ(console.Output,
              "[14:03:07 ERR] Setup failed. a\xEF\xBF\xBD[31mb\tc\r\n"
              "RequestFailure: Response status code does not indicate success: 500 "
              "(\xEF\xBF\xBD[2J\xEF\xBF\xBDOops\xEF\xBF\xBD]0;x\xEF\xBF\xBD).\r\n");
}

// Logging must not turn into a failure of its own: an exception from the console ends inside
// Write, and an event after Close is dropped without an error.
TEST(Logger, SwallowsWriteFailuresAndWritesNothingAfterClose) {
    struct BrokenConsole : ScriptedConsole {
        void Write(std::string_view) override { throw IoFailure("disk full"); }
    } broken;
    Logger failing(broken, false, At140307);
    EXPECT_NO_THROW(failing.Write(LogLevel::Error, "Setup failed."));

    ScriptedConsole console;
    Logger logger(console, false, At140307);
    logger.Close();
    logger.Write(LogLevel::Error, "late");
    EXPECT_EQ(console.Output, "");
}

// Colours need both output and error to be a console. An empty NO_COLOR counts as unset, yet a
// single blank is enough to turn colours off.
TEST(CreateConsoleLogger, DecidesColoursFromRedirectionAndNoColor) {
    struct Case {
        const char* name;
        bool outRedirected;
        bool errRedirected;
        // Without a value the variable is not set at all, which is a different case from setting
        // it to an empty text.
        std::optional<std::string> noColor;
        bool colored;
    };
    const Case cases[] = {
        {"console on both", false, false, std::nullopt, true},
        {"output redirected", true, false, std::nullopt, false},
        {"only error redirected", false, true, std::nullopt, false},
        {"NO_COLOR empty", false, false, "", true},
        {"NO_COLOR blank", false, false, " ", false},
        {"NO_COLOR one character", false, false, "1", false},
    };
    for (const Case& c : cases) {
        ScriptedConsole console;
        console.OutputRedirected = c.outRedirected;
        console.ErrorRedirected = c.errRedirected;
        FakeEnvironment env;
        if (c.noColor)
            env.Variables["NO_COLOR"] = *c.noColor;
        auto logger = CreateConsoleLogger(console, env);
        EXPECT_EQ(console.Output, "") << c.name << ": creating writes nothing";
        // The request is made once in all cases, even where the output is redirected and no
        // colours follow.
        EXPECT_EQ(console.VirtualTerminalRequests, 1) << c.name;
        logger->Write(LogLevel::Information, "x");
        bool anyColor = false;
        for (const auto& run : console.Runs)
            anyColor = anyColor || run.Foreground.has_value();
        EXPECT_EQ(anyColor, c.colored) << c.name;
        EXPECT_NE(console.Output.find("INF] x\r\n"), std::string::npos) << c.name;
    }
}

// An event without a logger is dropped, not stored: "before" does not appear once a logger is set.
// CloseAndFlush must run before the local console goes out of scope, because the logger writes to
// it.
TEST(Log, DropsEventsUntilALoggerIsSetAndAfterCloseAndFlush) {
    ScriptedConsole console;
    Log::Error("before");
    Log::SetLogger(std::make_unique<Logger>(console, false, At140307));
    Log::Error("during");
    Log::CloseAndFlush();
    Log::Error("after");
    EXPECT_EQ(console.Output, "[14:03:07 ERR] during\r\n");
}

}  // namespace
}  // namespace quorvanta
