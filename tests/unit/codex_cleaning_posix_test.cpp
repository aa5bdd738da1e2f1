// Holds the cleaning scanners to the four regular expressions they replace, run by PCRE2
// with the semantics the cleaning was defined with (UTF, Unicode classes, LF newlines).
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/pcre2_cleaning.hpp"
#include "text/utf.hpp"
#include "toolconfig/codex_config_cleaning.hpp"

namespace quorvanta {
namespace {

using testing::BlockPattern;
using testing::kKeyLinePattern;
using testing::kLegacyTablePattern;
using testing::Pcre2Replacement;

const std::string kKeyLinePatternExplicitSpace =
    R"((?m)^(model|model_provider|model_reasoning_effort|model_catalog_json)[\t-\r\x{85}\p{Z}]*=.*\r?\n?)";

TEST(CodexCleaningOracle, PatternsHaveTheirLengths) {
    EXPECT_EQ(BlockPattern("ROOT").size(), 90u);
    EXPECT_EQ(BlockPattern("PROVIDER").size(), 94u);
    EXPECT_EQ(kKeyLinePattern.size(), 81u);
    EXPECT_EQ(kLegacyTablePattern.size(), 54u);
}

// Pieces the generated texts are made of: the markers, the keys and their near misses,
// brackets, blanks, line breaks and characters outside ASCII (white space among them).
std::vector<std::string> Pieces(bool withMongolianVowelSeparator) {
    std::vector<std::string> pieces = {
        MarkerStart("ROOT"),
        MarkerStart("PROVIDER"),
        std::string(MarkerEnd()),
        std::string(MarkerEnd()),
        "# BEGIN QUORVANTA ROOT MANAGED BLOC",
        "# END QUORVANTA MANAGED",
        "# BEGIN QUORVANTA  ROOT MANAGED BLOCK",
        "# begin quorvanta root managed block",
        "model",
        "model",
        "model_provider",
        "model_reasoning_effort",
        "model_catalog_json",
        "model_",
        "model_x",
        "mode",
        "Model",
        "model_providers",
        "model_reasoning_summary",
        "\"model\"",
        "model.x",
        "=",
        "=",
        " = ",
        "\"v\"",
        "1",
        "[model_providers.quorvanta]",
        "[model_providers.quorvanta]",
        "[model_providers.quorvanta.auth]",
        "[model_providers.quorvant]",
        "[",
        "[",
        "]",
        "[other]",
        "[[arr]]",
        "#",
        "a",
        "x = 1",
        " ",
        " ",
        "\t",
        "\v",
        "\f",
        "\r",
        "\n",
        "\n",
        "\n",
        "\r\n",
        "\r\n",
        "\xc3\xa9",          // é
        "\xc2\xa0",          // U+00A0
        "\xc2\x85",          // U+0085
        "\xe2\x80\xa8",      // U+2028
        "\xe3\x80\x80",      // U+3000
        "\xe1\x9a\x80",      // U+1680
        "\xe2\x81\x9f",      // U+205F
        "\xe2\x80\x8b",      // U+200B, no white space
        "\xf0\x9f\x98\x80",  // U+1F600
    };
    if (withMongolianVowelSeparator) {
        pieces.push_back("\xe1\xa0\x8e");  // U+180E
        pieces.push_back("\xe1\xa0\x8e");
    }
    return pieces;
}

// What may open a line: the markers, keys, near misses and headers, so that every step
// finds something to remove in a good share of the texts.
const std::vector<std::string> kLineOpeners = {
    MarkerStart("ROOT"),
    MarkerStart("PROVIDER"),
    std::string(MarkerEnd()),
    "model",
    "model_provider",
    "model_reasoning_effort",
    "model_catalog_json",
    "model_",
    "model_x",
    "model =",
    "model_provider\t=",
    "[model_providers.quorvanta]\n",
    "[model_providers.quorvanta]\r\n",
    "[model_providers.quorvanta]",
    "[",
    "[x]",
    " ",
};

// Texts of 0 to 39 pieces; a fixed seed keeps failures reproducible.
std::vector<std::string> GeneratedTexts(bool withMongolianVowelSeparator, std::uint32_t seed,
                                        int count) {
    const std::vector<std::string> pieces = Pieces(withMongolianVowelSeparator);
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<std::size_t> pickOpener(0, kLineOpeners.size() - 1);
    std::uniform_int_distribution<int> length(0, 39);
    std::bernoulli_distribution openLine(0.6);
    std::vector<std::string> texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i) {
        std::string text;
        for (int n = length(random); n > 0; --n) {
            const bool atLineStart = text.empty() || text.back() == '\n';
            text += atLineStart && openLine(random) ? kLineOpeners[pickOpener(random)]
                                                    : pieces[pick(random)];
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

void ExpectSameAsPcre2(const std::vector<std::string>& texts, const std::string& keyLinePattern) {
    const Pcre2Replacement root(BlockPattern("ROOT"));
    const Pcre2Replacement provider(BlockPattern("PROVIDER"));
    const Pcre2Replacement keyLines(keyLinePattern);
    const Pcre2Replacement legacyTable(kLegacyTablePattern);
    int failures = 0;
    // Texts that each step changes: the generator must actually exercise every removal.
    int changedBy[4] = {0, 0, 0, 0};
    for (const std::string& text : texts) {
        const std::string pcreRoot = root.RemoveAll(text);
        const std::string pcreProvider = provider.RemoveAll(text);
        const std::string pcreKeyLines = keyLines.RemoveAll(text);
        const std::string pcreLegacyTable = legacyTable.RemoveAll(text);
        changedBy[0] += pcreRoot != text;
        changedBy[1] += pcreProvider != text;
        changedBy[2] += pcreKeyLines != text;
        changedBy[3] += pcreLegacyTable != text;
        const std::string pcreAll =
            legacyTable.RemoveAll(keyLines.RemoveAll(provider.RemoveAll(pcreRoot)));
        // Each scanner on its own as well, on the raw text, so that every step meets every
        // input and not only what the steps before it left.
        const bool same = RemoveLegacyQuorvantaSettings(text) == pcreAll &&
                          codex_cleaning::RemoveManagedBlocks(text, "ROOT") == pcreRoot &&
                          codex_cleaning::RemoveManagedBlocks(text, "PROVIDER") == pcreProvider &&
                          codex_cleaning::RemoveRootKeyLines(text) == pcreKeyLines &&
                          codex_cleaning::RemoveLegacyProviderTable(text) == pcreLegacyTable;
        if (!same && ++failures <= 5) {
            ADD_FAILURE() << "scanners and PCRE2 differ on: " << ::testing::PrintToString(text);
        }
    }
    EXPECT_EQ(failures, 0);
    if (texts.size() >= 1000) {
        for (int step = 0; step < 4; ++step) {
            EXPECT_GT(changedBy[step], static_cast<int>(texts.size()) / 20) << "step " << step + 1;
        }
    }
}

TEST(CodexCleaningOracle, GeneratedTextsWithTheOriginalPatterns) {
    ExpectSameAsPcre2(GeneratedTexts(false, 20261221, 60000), kKeyLinePattern);
}

TEST(CodexCleaningOracle, GeneratedTextsWithU180eAndExplicitWhiteSpace) {
    ExpectSameAsPcre2(GeneratedTexts(true, 1221, 30000), kKeyLinePatternExplicitSpace);
}

// Every character in the gap between key and "=": the scanners' white space is exactly
// TAB to CR, NEL and the Unicode separators, and PCRE2's own \s parts from it only on
// U+180E, which is why the second comparison above spells the class out.
TEST(CodexCleaningOracle, EveryCodePointInTheGapBeforeEquals) {
    const Pcre2Replacement explicitSpace(kKeyLinePatternExplicitSpace);
    const Pcre2Replacement original(kKeyLinePattern);
    int differences = 0;
    int removed = 0;
    std::vector<std::uint32_t> pcre2SpaceDifferences;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        std::string text = "model";
        text::AppendUtf8(text, c);
        text += "= 1\nk\n";
        const std::string ours = codex_cleaning::RemoveRootKeyLines(text);
        removed += ours != text;
        if (ours != explicitSpace.RemoveAll(text) && ++differences <= 5) {
            ADD_FAILURE() << "differ on U+" << std::hex << static_cast<std::uint32_t>(c);
        }
        if (ours != original.RemoveAll(text)) {
            pcre2SpaceDifferences.push_back(static_cast<std::uint32_t>(c));
        }
    }
    EXPECT_EQ(differences, 0);
    // "=" itself and the 25 white-space characters.
    EXPECT_EQ(removed, 26);
    EXPECT_EQ(pcre2SpaceDifferences, std::vector<std::uint32_t>{0x180E});
}

// Whole files as earlier runs and users leave them, including the edge cases of the
// cleaning, through both implementations.
TEST(CodexCleaningOracle, RealisticFiles) {
    const std::string root = MarkerStart("ROOT") + "\nmodel = \"m\"\n" + std::string(MarkerEnd());
    const std::string provider = MarkerStart("PROVIDER") +
                                 "\n[model_providers.quorvanta]\nname = \"Quorvanta\"\n\n"
                                 "[model_providers.quorvanta.auth]\ncommand = \"c\"\n" +
                                 std::string(MarkerEnd());
    const std::vector<std::string> texts = {
        root + "\r\n\r\nuser = 1\r\nmodel = 2\r\n\r\n" + provider + "\r\n",
        root + "\r\n\r\n\r\n\r\n" + provider + "\r\n",
        provider + "\n" + root + "\n" + root,
        MarkerStart("ROOT") + "\nmodel = 1\nuser = 2\n" + provider + "\nrest = 3\n",
        "[model_providers.quorvanta]\r\nname = \"x\"\r\n\r\n[model_providers.quorvanta.auth]\r\n"
        "command = \"c\"\r\n[profiles.p]\r\nmodel = \"y\"\r\n  model = \"z\"\r\n",
        "[model_providers.quorvanta]\nx = [\n[1]]\n",
        "[model_providers.quorvanta] # c\nname = 1\n[model_providers.quorvanta]",
        "model\n\n=\n" + std::string(MarkerEnd()) + "\r\r\n" + MarkerStart("ROOT"),
    };
    ExpectSameAsPcre2(texts, kKeyLinePattern);
}

}  // namespace
}  // namespace quorvanta
