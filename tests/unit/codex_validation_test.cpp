#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/failure.hpp"
#include "toolconfig/codex_config_cleaning.hpp"

namespace quorvanta {
namespace {

// The message of the failure ValidateToml raises, or "" when it accepts the text.
std::string ValidationMessage(const std::string& text) {
    try {
        // Only InvalidOperationFailure is turned into text; any other exception escapes and fails
        // the test.
        ValidateToml(text);
        return "";
    } catch (const InvalidOperationFailure& failure) {
        return failure.what();
    }
}

TEST(ValidateToml, AcceptsValidDocuments) {
    // The second document mixes LF and CRLF as generated blocks around user text do. In the third,
    // a line inside an array starts with "[" without being a table header.
    const std::vector<std::string> valid = {
        "",
        "# BEGIN QUORVANTA ROOT MANAGED BLOCK\nmodel = \"m\"\n# END QUORVANTA MANAGED BLOCK\r\n"
        "\r\napproval_policy = \"never\"\r\n[profiles.p]\nmodel = \"é\"\r\n\r\n"
        "# BEGIN QUORVANTA PROVIDER MANAGED BLOCK\n[model_providers.quorvanta]\n"
        "name = \"Quorvanta\"\n\n[model_providers.quorvanta.auth]\n"
        "command = \"C:\\\\q\\\\setup.exe\"\nargs = [\"--print-codex-key\", \"--credential\", "
        "\"C:\\\\q\\\\quorvanta-credentials\"]\n# END QUORVANTA MANAGED BLOCK\r\n",
        "a = [\n[1], 2]\n",
    };
    for (const std::string& text : valid) {
        EXPECT_EQ(ValidationMessage(text), "") << text;
    }
}

struct InvalidCase {
    const char* name;
    std::string text;
    // The diagnostic up to its kind; the parser's own wording follows.
    std::string frame;
};

TEST(ValidateToml, RejectsWithSourceNameAndPosition) {
    const std::string prefix = "Generated TOML failed validation: Generated Quorvanta config";
    // Positions count from one. In the basic string case the opening quote is column 9 and "a" is
    // 10, so the line break is 11. In the case outside ASCII each euro sign is one column, which
    // puts "z" at 10; counted in bytes it would be 14.
    const std::vector<InvalidCase> cases = {
        {"missing value", "a = 1\nb = \n", "(2,5) : error : "},
        {"error in the first column", "=1\n", "(1,1) : error : "},
        {"redefined table", "[a]\nx = 1\n[a]\ny = 2\n", "(3,1) : error : "},
        {"redefined key", "x = 1\nx = 2\n", "(2,5) : error : "},
        {"line break inside a basic string", "model = \"a\nb\"\n", "(1,11) : error : "},
        // Columns count characters, not bytes.
        {"column after characters outside ASCII", "x = \"€€\" z\n", "(1,10) : error : "},
        {"sub-table defined twice",
         "[model_providers.quorvanta.auth]\ncommand = \"a\"\n\n[model_providers.quorvanta]\n"
         "name = \"Q\"\n[model_providers.quorvanta.auth]\ncommand = \"b\"\n",
         "(6,1) : error : "},
    };
    for (const InvalidCase& c : cases) {
        const std::string message = ValidationMessage(c.text);
        const std::string expectedStart = prefix + c.frame;
        // This must stop the test on a mismatch, since substr below throws if the message is
        // shorter than the expected start.
        ASSERT_TRUE(message.starts_with(expectedStart)) << c.name << ": " << message;
        // The parser's text follows; the parser reports only its first error, so the
        // message carries exactly one diagnostic.
        const std::string parserText = message.substr(expectedStart.size());
        EXPECT_FALSE(parserText.empty()) << c.name;
        std::size_t diagnostics = 0;
        // The search includes the opening bracket, so it counts only places where a position
        // follows the source name.
        for (std::size_t at = message.find("Generated Quorvanta config("); at != std::string::npos;
             at = message.find("Generated Quorvanta config(", at + 1)) {
            ++diagnostics;
        }
        EXPECT_EQ(diagnostics, 1u) << c.name << ": " << message;
    }
}

TEST(ValidateToml, ReportsTheParsersDescription) {
    // This pins the parser's own wording as well, so a parser update that rephrases its messages
    // fails here while the position checks above still hold.
    EXPECT_EQ(ValidationMessage("[a]\n[a]\n"),
              "Generated TOML failed validation: Generated Quorvanta config(2,1) : error : Error "
              "while parsing table header: cannot redefine existing table 'a'");
}

std::string Nested(std::string_view open, std::string_view close, int levels,
                   std::string_view inner) {
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    text += inner;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

struct NestingCase {
    const char* name;
    std::string text;
    bool passes;
};

TEST(ValidateToml, NestingLimitCountsTheDocumentAsTheFirstLevel) {
    const std::vector<NestingCase> cases = {
        {"63 empty arrays", "deep = " + Nested("[", "]", 63, ""), true},
        {"63 arrays around a number", "deep = " + Nested("[", "]", 63, "1"), true},
        {"64 empty arrays", "deep = " + Nested("[", "]", 64, ""), false},
        {"64 arrays around a string", "deep = " + Nested("[", "]", 64, "\"x\""), false},
        {"300 arrays", "deep = " + Nested("[", "]", 300, ""), false},
        {"63 inline tables", "deep = " + Nested("{a = ", "}", 62, "{}"), true},
        {"63 inline tables around a number", "deep = " + Nested("{a = ", "}", 63, "1"), true},
        {"64 inline tables", "deep = " + Nested("{a = ", "}", 63, "{}"), false},
        {"63 arrays and inline tables", "deep = " + Nested("[{a = ", "}]", 31, "[]"), true},
        {"64 arrays and inline tables", "deep = " + Nested("[{a = ", "}]", 31, "[[]]"), false},
        // A dotted key inside an inline table, and table headers, nest nothing in the text.
        {"dotted key inside an inline table", "deep = {a.b.c = " + Nested("[", "]", 62, "") + "}",
         true},
        {"dotted key inside an inline table, one more",
         "deep = {a.b.c = " + Nested("[", "]", 63, "") + "}", false},
        {"under table headers", "[t.u.v]\n[[w]]\n[[w.x]]\ndeep = " + Nested("[", "]", 63, ""),
         true},
        {"under table headers, one more",
         "[t.u.v]\n[[w]]\n[[w.x]]\ndeep = " + Nested("[", "]", 64, ""), false},
        {"deep in a later table of an array of tables",
         "[[w]]\nx = 1\n[[w]]\ndeep = [" + Nested("{a = ", "}", 62, "{}") + "]", false},
    };
    for (const NestingCase& c : cases) {
        try {
            ValidateToml(c.text);
            EXPECT_TRUE(c.passes) << c.name << ": accepted";
        } catch (const TomlNestingFailure& failure) {
            EXPECT_FALSE(c.passes) << c.name << ": " << failure.what();
            // The parser's own message, without the validation's frame.
            EXPECT_STREQ(failure.what(),
                         "Error while parsing value: exceeded maximum nested value depth of 64 "
                         "(TOML_MAX_NESTED_VALUES)")
                << c.name;
        } catch (const InvalidOperationFailure& failure) {
            ADD_FAILURE() << c.name << ": " << failure.what();
        }
    }
}

TEST(ValidateToml, OtherErrorsKeepTheFrame) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x = \ndeep = " + Nested("[", "]", 64, "") + "\n", "(1,5) : error : "},
        // The parser quotes the document in its descriptions: the depth words in a key are
        // not the parser's depth limit.
        {"[\"exceeded maximum nested value depth of \"]\n[\"exceeded maximum nested value "
         "depth of \"]\n",
         "(2,1) : error : "},
    };
    for (const auto& [text, position] : cases) {
        EXPECT_EQ(ValidationMessage(text).rfind(
                      "Generated TOML failed validation: Generated Quorvanta config" + position, 0),
                  0u)
            << text;
    }
}

}  // namespace
}  // namespace quorvanta
