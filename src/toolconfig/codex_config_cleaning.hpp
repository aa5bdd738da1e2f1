#pragma once

#include <string>
#include <string_view>

// Text routines for Codex's "config.toml": removing what earlier runs wrote there, and
// checking the composed text before it is written.
namespace quorvanta {

// "# BEGIN QUORVANTA " + name + " MANAGED BLOCK", without line break.
std::string MarkerStart(std::string_view blockName);

// The end marker line shared by both blocks, without line break.
std::string_view MarkerEnd();

// Removes earlier managed blocks, the lines that set the four root keys the ROOT block
// writes, and a legacy "[model_providers.quorvanta]" table. Never fails; does not trim.
// Linear in the length of the text.
std::string RemoveLegacyQuorvantaSettings(std::string_view text);

// The four removals on their own, in the order RemoveLegacyQuorvantaSettings applies them.
namespace codex_cleaning {

// Every block from MarkerStart(blockName) to the nearest MarkerEnd() after it, plus at
// most one CR and then at most one LF right after the end marker.
std::string RemoveManagedBlocks(std::string_view text, std::string_view blockName);

// Every line that starts in its first column with "model", "model_provider",
// "model_reasoning_effort" or "model_catalog_json", then optional white space (line
// breaks included) and "=", through the next LF or the end of the text.
std::string RemoveRootKeyLines(std::string_view text);

// A line "[model_providers.quorvanta]" ended by LF or CR LF, through the last character
// before the next line that starts with "[", or the end of the text.
std::string RemoveLegacyProviderTable(std::string_view text);

}  // namespace codex_cleaning

// Parses the text as a TOML document under the source name "Generated Quorvanta config".
// Fails with InvalidOperationFailure "Generated TOML failed validation: " + diagnostics,
// except where arrays and inline tables nest more than 63 deep (64 levels with the document):
// then with the parser's own TomlNestingFailure, without that frame.
void ValidateToml(std::string_view text);

}  // namespace quorvanta
