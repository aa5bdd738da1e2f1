#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "common/failure.hpp"
#include "toolconfig/codex_config_cleaning.hpp"

namespace quorvanta {

namespace {

constexpr std::string_view kSourceName = "Generated Quorvanta config";

// Arrays and inline tables may nest 63 deep: with the document itself that makes 64 levels.
// toml++ counts every value on the way down, the scalar at the bottom too, so with its limit
// at 64 it refuses everything deeper but 64 of them with nothing in the innermost.
// The build sets the limit for every file (a compile definition of quorvanta_core): toml++ is
// header-only, and two values in one program would be two different parsers.
constexpr std::size_t kMaxNestedContainers = 63;
static_assert(TOML_MAX_NESTED_VALUES == kMaxNestedContainers + 1,
              "TOML_MAX_NESTED_VALUES must be set by the build for every file");

// The description toml++ gives for its own limit. It is recognised by the whole text: other
// descriptions quote the document, which may hold these words.
std::string DepthErrorDescription() {
    return "Error while parsing value: exceeded maximum nested value depth of " +
           std::to_string(TOML_MAX_NESTED_VALUES) + " (TOML_MAX_NESTED_VALUES)";
}

// Whether some array or inline table of the document lies more than the limit deep. Tables
// of headers and of dotted keys, and the arrays that "[[...]]" headers make, stand for no
// brackets in the text and count no level. Iterative: a header may have many dotted parts.
bool NestsTooDeep(const toml::table& document) {
    std::vector<std::pair<const toml::node*, std::size_t>> pending{{&document, 0}};
    while (!pending.empty()) {
        const auto [node, outer] = pending.back();
        pending.pop_back();
        if (const toml::table* table = node->as_table()) {
            const std::size_t depth = outer + (table->is_inline() ? 1 : 0);
            if (depth > kMaxNestedContainers)
                return true;
            for (const auto& member : *table)
                pending.emplace_back(&member.second, depth);
        } else if (const toml::array* array = node->as_array()) {
            const bool ofTables = !array->empty() && array->front().is_table() &&
                                  !array->front().as_table()->is_inline();
            const std::size_t depth = outer + (ofTables ? 0 : 1);
            if (depth > kMaxNestedContainers)
                return true;
            for (const toml::node& element : *array)
                pending.emplace_back(&element, depth);
        }
    }
    return false;
}

std::string RenderDiagnostic(const toml::parse_error& error) {
    const toml::source_position& begin = error.source().begin;
    std::string rendered(kSourceName);
    rendered += '(';
    rendered += std::to_string(begin.line);
    rendered += ',';
    rendered += std::to_string(begin.column);
    rendered += ") : error : ";
    rendered.append(error.description());
    return rendered;
}

}  // namespace

void ValidateToml(std::string_view text) {
    // toml++ stops at the first error, so the message carries exactly one diagnostic; it
    // has no warnings. Redefined keys and tables are errors of their own.
    const toml::parse_result result = toml::parse(text, kSourceName);
    if (result.failed()) {
        // The nesting limit is the parser's own failure, not a finding of the validation.
        if (result.error().description() == DepthErrorDescription())
            throw TomlNestingFailure(DepthErrorDescription());
        throw InvalidOperationFailure("Generated TOML failed validation: " +
                                      RenderDiagnostic(result.error()));
    }
    if (NestsTooDeep(result.table()))
        throw TomlNestingFailure(DepthErrorDescription());
}

}  // namespace quorvanta
