#include "text/huge_numbers.hpp"

#include <string_view>

namespace quorvanta::text {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsNumberChar(char c) {
    return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether the run is one number token by the JSON grammar, and whether it is a plain
// integer (no fraction, no exponent).
bool IsNumberToken(std::string_view run, bool& plainInteger) {
    std::size_t p = 0;
    if (p < run.size() && run[p] == '-')
        ++p;
    const std::size_t intStart = p;
    while (p < run.size() && IsDigit(run[p]))
        ++p;
    if (p == intStart || (run[intStart] == '0' && p - intStart > 1))
        return false;
    plainInteger = true;
    if (p < run.size() && run[p] == '.') {
        plainInteger = false;
        const std::size_t fracStart = ++p;
        while (p < run.size() && IsDigit(run[p]))
            ++p;
        if (p == fracStart)
            return false;
    }
    if (p < run.size() && (run[p] == 'e' || run[p] == 'E')) {
        plainInteger = false;
        ++p;
        if (p < run.size() && (run[p] == '+' || run[p] == '-'))
            ++p;
        const std::size_t expStart = p;
        while (p < run.size() && IsDigit(run[p]))
            ++p;
        if (p == expStart)
            return false;
    }
    return p == run.size();
}

}  // namespace

bool ReplaceHugeNumbers(std::string& json) {
    bool replaced = false;
    const std::size_t n = json.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = json[i];
        if (c == '"') {
            for (++i; i < n && json[i] != '"'; ++i) {
                if (json[i] == '\\')
                    ++i;
            }
            ++i;
            continue;
        }
        // Comments are skipped too, so that a quote inside one cannot turn the rest of the
        // text inside out. Where comments are not allowed the tokenizer stops at the slash
        // anyway, and nothing after it matters.
        if (c == '/' && i + 1 < n && json[i + 1] == '/') {
            while (i < n && json[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && json[i + 1] == '*') {
            const std::size_t close = json.find("*/", i + 2);
            i = close == std::string::npos ? n : close + 2;
            continue;
        }
        if (c != '-' && !IsDigit(c)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < n && IsNumberChar(json[i]))
            ++i;
        bool plainInteger = false;
        // Only a number with an exponent or a long one can overflow a double; short plain
        // integers stay as they are.
        if (IsNumberToken(std::string_view(json).substr(start, i - start), plainInteger) &&
            (!plainInteger || i - start > 11) && i - start >= 3) {
            json[start] = '0';
            json[start + 1] = '.';
            for (std::size_t k = start + 2; k < i; ++k)
                json[k] = '0';
            replaced = true;
        }
    }
    return replaced;
}

}  // namespace quorvanta::text
