/*
 * Fixes the exact text that RemoveLegacyQuorvantaSettings leaves when it strips earlier generated
 * settings from a Codex configuration. Three kinds of content go: marked blocks, lines that set
 * one of four model keys, and the unmarked provider table. Everything else, including the user's
 * own line breaks, must come back byte for byte. Most cases sit at the edge of a rule, where one
 * character decides whether text is removed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolconfig/codex_config_cleaning.hpp"

namespace quorvanta {
namespace {

// Blocks as an earlier run wrote them: LF inside, no line break after the end marker.
const std::string kRoot =
    "# BEGIN QUORVANTA ROOT MANAGED BLOCK\n"
    "model = \"m1\"\n"
    "model_provider = \"quorvanta\"\n"
    "model_reasoning_effort = \"medium\"\n"
    "model_catalog_json = \"/h/.codex/quorvanta-models-cache.json\"\n"
    "# END QUORVANTA MANAGED BLOCK";
// Holds a table and its sub-table. The markers take out both, whereas the removal of an unmarked
// table stops at the sub-table's header, as the legacy table cases below show.
const std::string kProvider =
    "# BEGIN QUORVANTA PROVIDER MANAGED BLOCK\n"
    "[model_providers.quorvanta]\n"
    "name = \"Quorvanta\"\n"
    "base_url = \"https://q.example/v1\"\n"
    "wire_api = \"responses\"\n"
    "\n"
    "[model_providers.quorvanta.auth]\n"
    "command = \"/opt/q/quorvanta-setup\"\n"
    "args = [\"--print-codex-key\", \"--credential\", \"/h/.codex/quorvanta-credentials\"]\n"
    "# END QUORVANTA MANAGED BLOCK";

// The block texts above spell the markers out instead of calling these functions, so a changed
// marker no longer matches files from earlier runs and fails both here and in the cases.
TEST(CodexMarkers, Texts) {
    EXPECT_EQ(MarkerStart("ROOT"), "# BEGIN QUORVANTA ROOT MANAGED BLOCK");
    EXPECT_EQ(MarkerStart("PROVIDER"), "# BEGIN QUORVANTA PROVIDER MANAGED BLOCK");
    EXPECT_EQ(MarkerEnd(), "# END QUORVANTA MANAGED BLOCK");
    EXPECT_EQ(MarkerEnd().size(), 29u);
}

struct CleaningCase {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(RemoveLegacyQuorvantaSettings, Cases) {
    // Only the model line goes, together with its own CRLF. The text has no final line break, so
    // the breaks that each case adds after it can be followed exactly.
    const std::string userText =
        "approval_policy = \"never\"\r\nmodel = \"old\"\r\n[profiles.p]\r\nx = 1";
    const std::string userKept = "approval_policy = \"never\"\r\n[profiles.p]\r\nx = 1";
    const std::string userLf = "approval_policy = \"never\"\nmodel = \"old\"\n[profiles.p]\nx = 1";
    const std::string userLfKept = "approval_policy = \"never\"\n[profiles.p]\nx = 1";
    // Near misses that must all stay: an indented key, a longer key, a dotted key, a quoted key, a
    // commented-out key, and another provider's table.
    const std::string unchanged =
        "approval_policy = \"never\"\r\n"
        "[profiles.p]\r\n"
        "  model = \"indented\"\r\n"
        "model_x = 1\r\n"
        "model.sub = 2\r\n"
        "\"model\" = 3\r\n"
        "# model = 4\r\n"
        "model_reasoning_summary = \"auto\"\r\n"
        "[model_providers.other]\r\n"
        "name = \"é ü 😀\"\r\n";
    // A removed block takes at most one CR and one LF after its end marker. In the CRLF case the
    // ROOT block is followed by two CRLFs, so one remains in front of the user text; the two CRLFs
    // before the PROVIDER block belong to the user and stay. After "\r\r\n" only the first CR
    // goes, as the next character is not LF. A begin marker pairs with the nearest end marker of
    // any block, so a ROOT block without its own end loses "user = 1" and the whole PROVIDER
    // block. Key lines go inside tables too, but only from column one.
    const std::vector<CleaningCase> cases = {
        {"empty", "", ""},
        {"nothing to remove", unchanged, unchanged},
        {"earlier run, CRLF", kRoot + "\r\n\r\n" + userText + "\r\n\r\n" + kProvider + "\r\n",
         "\r\n" + userKept + "\r\n\r\n"},
        {"earlier run, LF", kRoot + "\n\n" + userLf + "\n\n" + kProvider + "\n",
         "\n" + userLfKept + "\n\n"},
        {"earlier run without user text", kRoot + "\r\n\r\n\r\n\r\n" + kProvider + "\r\n",
         "\r\n\r\n\r\n"},
        {"key lines in a profile table",
         "[profiles.p]\nmodel = \"gpt\"\n  model = \"kept\"\nmodel_x = 1\nmodel=\"tight\"\n"
         "model_reasoning_effort   =  high\nother = 1\n",
         "[profiles.p]\n  model = \"kept\"\nmodel_x = 1\nother = 1\n"},
        {"each key through its own alternative",
         "model_provider = \"x\"\nmodel_catalog_json=\"p\"\r\nmodel_reasoning_effort\t= 1\nk = 1\n",
         "k = 1\n"},
        {"last line without line break", "a = 1\r\nmodel = \"m\"", "a = 1\r\n"},
        {"white space before = crosses lines", "model\n\n  = 1\nkeep = 1\n", "keep = 1\n"},
        {"Unicode white space before =",
         "model\u3000= 1\nmodel\u00a0\u2028= 2\nmodel\u0085= 3\nmodel\u1680\u205f= 4\nk\n", "k\n"},
        {"format characters are no white space", "model\u180e= 1\nmodel\u200b= 2\n",
         "model\u180e= 1\nmodel\u200b= 2\n"},
        {"a lone CR starts no line", "a = 1\rmodel = \"m\"\nb = 2\n",
         "a = 1\rmodel = \"m\"\nb = 2\n"},
        {"the value runs to LF, through CRs", "model = \"a\"\r\r\nb = 1", "b = 1"},
        {"two ROOT blocks", kRoot + "\nbetween\n" + kRoot + "\nafter", "between\nafter"},
        {"PROVIDER before ROOT", kProvider + "\r\nuser = 1\r\n" + kRoot + "\r\n", "user = 1\r\n"},
        {"begin marker mid-line keeps what precedes it",
         "pre # BEGIN QUORVANTA ROOT MANAGED BLOCK\nx\n# END QUORVANTA MANAGED BLOCK\npost",
         "pre post"},
        {"begin marker without end marker",
         "# BEGIN QUORVANTA ROOT MANAGED BLOCK\nmodel = \"m\"\nkeep = 1\n",
         "# BEGIN QUORVANTA ROOT MANAGED BLOCK\nkeep = 1\n"},
        {"blanks after the end marker stay",
         "x\n# BEGIN QUORVANTA ROOT MANAGED BLOCK\nbody\n# END QUORVANTA MANAGED BLOCK  \nafter",
         "x\n  \nafter"},
        {"one CR and one LF after the end marker",
         "# BEGIN QUORVANTA ROOT MANAGED BLOCK\n# END QUORVANTA MANAGED BLOCK\r\r\nx\n"
         "# BEGIN QUORVANTA ROOT MANAGED BLOCK\n# END QUORVANTA MANAGED BLOCK\n\ny",
         "\r\nx\n\ny"},
        {"a begin marker whose own end marker is gone reaches the next one",
         "# BEGIN QUORVANTA ROOT MANAGED BLOCK\nuser = 1\n" + kProvider + "\ntail = 1\n",
         "tail = 1\n"},
        {"legacy table up to its sub-table",
         "a = 1\n[model_providers.quorvanta]\nname = \"Q\"\nbase_url = \"u\"\n\n"
         "[model_providers.quorvanta.auth]\ncommand = \"c\"\n",
         "a = 1\n[model_providers.quorvanta.auth]\ncommand = \"c\"\n"},
        {"legacy table as the last table",
         "a = 1\n[model_providers.quorvanta]\r\nname = 1\n# c\n\n", "a = 1\n"},
        {"legacy table ended by an array of tables",
         "[model_providers.quorvanta]\nname = 1\n[[arr]]\nb = 2\n", "[[arr]]\nb = 2\n"},
        {"legacy header directly followed by a table", "[model_providers.quorvanta]\n[x]\n",
         "[x]\n"},
        {"continuation line of an array ends the removal",
         "[model_providers.quorvanta]\nx = [\n[1], 2]\n[other]\n", "[1], 2]\n[other]\n"},
        {"an indented header neither starts nor ends the table",
         "  [model_providers.quorvanta]\nname = 1\n[model_providers.quorvanta]\nname = 1\n  [o]\n"
         "k = 1\n",
         "  [model_providers.quorvanta]\nname = 1\n"},
        {"legacy header with a comment is not recognised",
         "[model_providers.quorvanta] # old\nname = 1\n",
         "[model_providers.quorvanta] # old\nname = 1\n"},
        {"legacy header as last line is not recognised", "a = 1\n[model_providers.quorvanta]",
         "a = 1\n[model_providers.quorvanta]"},
        {"legacy header followed by a lone CR is not recognised",
         "[model_providers.quorvanta]\rname = 1\n", "[model_providers.quorvanta]\rname = 1\n"},
        {"key lines go before the table",
         "[model_providers.quorvanta]\nmodel = 1\nname = 2\n[x]\nmodel_provider = 3\n", "[x]\n"},
    };
    for (const CleaningCase& c : cases) {
        EXPECT_EQ(RemoveLegacyQuorvantaSettings(c.input), c.expected) << c.name;
    }
}

TEST(RemoveLegacyQuorvantaSettings, SecondCleaningChangesNothing) {
    // The root block takes one CRLF with it and the model line takes its own, which leaves one
    // blank line in front. A second pass must not eat into the remaining blank lines, or the file
    // would shrink with every run.
    const std::string text = kRoot + "\r\n\r\nmodel = 1\r\nuser = 1\r\n\r\n" + kProvider + "\r\n";
    const std::string once = RemoveLegacyQuorvantaSettings(text);
    EXPECT_EQ(once, "\r\nuser = 1\r\n\r\n");
    EXPECT_EQ(RemoveLegacyQuorvantaSettings(once), once);
}

TEST(RemoveLegacyQuorvantaSettings, InvalidUtf8PassesUnchanged) {
    // C2 is the first byte of NEL and of the no-break space in UTF-8, but "=" does not complete
    // either. The byte is therefore no white space, and "model" is not recognised as a key with a
    // gap after it.
    const std::string text = "a = \"\xff\xfe\"\nmodel\xc2= 1\n\x80\n";
    EXPECT_EQ(RemoveLegacyQuorvantaSettings(text), text);
}

}  // namespace
}  // namespace quorvanta
