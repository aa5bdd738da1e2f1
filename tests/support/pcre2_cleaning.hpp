#pragma once

// The four regular-expression replacements the Codex config cleaning stands for, run by
// PCRE2 with the semantics they were defined with (UTF, Unicode classes, LF newlines): the
// oracle of the cleaning tests and the yardstick of its benchmark. Linux only.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "toolconfig/codex_config_cleaning.hpp"

namespace quorvanta::testing {

// The engine's standard escape of a literal text.
inline std::string EscapeLiteral(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '\t':
                escaped += "\\t";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\f':
                escaped += "\\f";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case ' ':
            case '#':
            case '$':
            case '(':
            case ')':
            case '*':
            case '+':
            case '.':
            case '?':
            case '[':
            case '\\':
            case '^':
            case '{':
            case '|':
                escaped += '\\';
                escaped += c;
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

inline std::string BlockPattern(std::string_view blockName) {
    return "(?ms)" + EscapeLiteral(MarkerStart(blockName)) + ".*?" + EscapeLiteral(MarkerEnd()) +
           "\\r?\\n?";
}

inline const std::string kKeyLinePattern =
    R"((?m)^(model|model_provider|model_reasoning_effort|model_catalog_json)\s*=.*\r?\n?)";
inline const std::string kLegacyTablePattern =
    R"((?ms)^\[model_providers\.quorvanta\]\r?\n.*?(?=^\[|\z))";

// PCRE2's Unicode \s also takes U+180E, which left the Unicode separators in version 6.3;
// the white space the cleaning was defined with is the separator category plus TAB to CR
// and NEL. This form of the key-line pattern spells that set out.
class Pcre2Replacement {
  public:
    explicit Pcre2Replacement(const std::string& pattern, bool jit = false) {
        pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(context, PCRE2_NEWLINE_LF);
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP, &error, &offset, context);
        pcre2_compile_context_free(context);
        if (code_ == nullptr) {
            throw std::runtime_error("pattern does not compile: " + pattern);
        }
        if (jit && pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) != 0) {
            throw std::runtime_error("no JIT for: " + pattern);
        }
        options_ = jit ? 0 : PCRE2_NO_JIT;
    }
    ~Pcre2Replacement() { pcre2_code_free(code_); }
    Pcre2Replacement(const Pcre2Replacement&) = delete;
    Pcre2Replacement& operator=(const Pcre2Replacement&) = delete;

    std::string RemoveAll(const std::string& subject) const {
        std::string output(subject.size() + 1, '\0');
        PCRE2_SIZE length = output.size();
        const int rc = pcre2_substitute(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                        subject.size(), 0, PCRE2_SUBSTITUTE_GLOBAL | options_,
                                        nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(""), 0,
                                        reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
        if (rc < 0) {
            throw std::runtime_error("pcre2_substitute failed: " + std::to_string(rc));
        }
        output.resize(length);
        return output;
    }

  private:
    pcre2_code* code_ = nullptr;
    uint32_t options_ = 0;
};

class Pcre2Cleaning {
  public:
    explicit Pcre2Cleaning(bool jit)
        : root_(BlockPattern("ROOT"), jit),
          provider_(BlockPattern("PROVIDER"), jit),
          keyLines_(kKeyLinePattern, jit),
          legacyTable_(kLegacyTablePattern, jit) {}

    std::string Clean(const std::string& text) const {
        return legacyTable_.RemoveAll(
            keyLines_.RemoveAll(provider_.RemoveAll(root_.RemoveAll(text))));
    }

  private:
    Pcre2Replacement root_, provider_, keyLines_, legacyTable_;
};

}  // namespace quorvanta::testing
