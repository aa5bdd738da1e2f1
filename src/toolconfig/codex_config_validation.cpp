#include <string>

#include <toml++/toml.h>

#include "common/failure.hpp"
#include "toolconfig/codex_config_cleaning.hpp"

namespace quorvanta {

namespace {

constexpr std::string_view kSourceName = "Generated Quorvanta config";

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
        throw InvalidOperationFailure("Generated TOML failed validation: " +
                                      RenderDiagnostic(result.error()));
    }
}

}  // namespace quorvanta
