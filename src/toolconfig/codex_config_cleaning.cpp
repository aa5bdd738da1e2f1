#include "toolconfig/codex_config_cleaning.hpp"

#include <array>
#include <cstddef>

#include "text/utf.hpp"

// Each removal is a single left-to-right pass that resumes right after every removed
// stretch, so the whole cleaning stays linear however large or odd the file is. The
// passes behave exactly like the four regular-expression replacements they stand for
// (Unicode white space for the gap before "=", "^" only after LF, the nearest end marker
// for a block); the PCRE2 comparison in the tests holds them to that.
namespace quorvanta {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Collects the text outside the removed stretches.
class Remover {
  public:
    explicit Remover(std::string_view text) : text_(text) {}

    void Remove(std::size_t from, std::size_t to) {
        if (!changed_) {
            result_.reserve(text_.size());
            changed_ = true;
        }
        result_.append(text_.substr(kept_, from - kept_));
        kept_ = to;
    }

    std::string Finish() {
        if (!changed_) {
            return std::string(text_);
        }
        result_.append(text_.substr(kept_));
        return std::move(result_);
    }

  private:
    std::string_view text_;
    std::string result_;
    std::size_t kept_ = 0;
    bool changed_ = false;
};

bool IsLineStart(std::string_view text, std::size_t pos) {
    return pos == 0 || text[pos - 1] == '\n';
}

// Position after the run of white-space characters that starts at pos.
std::size_t SkipWhiteSpace(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!text::IsWhiteSpace(text::NextCodePoint(text, next))) {
            return pos;
        }
        pos = next;
    }
    return pos;
}

// The end of a root-key line that starts at lineStart, or npos. The alternatives are
// tried in their order; only one of them can reach the "=".
std::size_t MatchRootKeyLine(std::string_view text, std::size_t lineStart) {
    constexpr std::string_view kModel = "model";
    constexpr std::array<std::string_view, 4> kSuffixes = {"", "_provider", "_reasoning_effort",
                                                           "_catalog_json"};
    const std::string_view rest = text.substr(lineStart);
    if (!rest.starts_with(kModel)) {
        return npos;
    }
    for (const std::string_view suffix : kSuffixes) {
        const std::size_t keyEnd = kModel.size() + suffix.size();
        if (!rest.substr(kModel.size()).starts_with(suffix)) {
            continue;
        }
        const std::size_t equals = SkipWhiteSpace(text, lineStart + keyEnd);
        if (equals >= text.size() || text[equals] != '=') {
            continue;
        }
        const std::size_t lineFeed = text.find('\n', equals + 1);
        return lineFeed == npos ? text.size() : lineFeed + 1;
    }
    return npos;
}

}  // namespace

std::string MarkerStart(std::string_view blockName) {
    std::string marker = "# BEGIN QUORVANTA ";
    marker.append(blockName);
    marker.append(" MANAGED BLOCK");
    return marker;
}

std::string_view MarkerEnd() {
    return "# END QUORVANTA MANAGED BLOCK";
}

namespace codex_cleaning {

std::string RemoveManagedBlocks(std::string_view text, std::string_view blockName) {
    const std::string begin = MarkerStart(blockName);
    const std::string_view end = MarkerEnd();
    Remover remover(text);
    std::size_t pos = 0;
    while (true) {
        const std::size_t blockStart = text.find(begin, pos);
        if (blockStart == npos) {
            break;
        }
        const std::size_t endMarker = text.find(end, blockStart + begin.size());
        if (endMarker == npos) {
            // A later begin marker would find no end marker either.
            break;
        }
        std::size_t blockEnd = endMarker + end.size();
        if (blockEnd < text.size() && text[blockEnd] == '\r') {
            ++blockEnd;
        }
        if (blockEnd < text.size() && text[blockEnd] == '\n') {
            ++blockEnd;
        }
        remover.Remove(blockStart, blockEnd);
        pos = blockEnd;
    }
    return remover.Finish();
}

std::string RemoveRootKeyLines(std::string_view text) {
    Remover remover(text);
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        const std::size_t lineEnd = MatchRootKeyLine(text, lineStart);
        if (lineEnd != npos) {
            // The removed stretch ends after an LF or at the end, so lineEnd starts a line.
            remover.Remove(lineStart, lineEnd);
            lineStart = lineEnd;
            continue;
        }
        const std::size_t lineFeed = text.find('\n', lineStart);
        if (lineFeed == npos) {
            break;
        }
        lineStart = lineFeed + 1;
    }
    return remover.Finish();
}

std::string RemoveLegacyProviderTable(std::string_view text) {
    constexpr std::string_view kHeader = "[model_providers.quorvanta]";
    Remover remover(text);
    std::size_t pos = 0;
    while (true) {
        const std::size_t header = text.find(kHeader, pos);
        if (header == npos) {
            break;
        }
        pos = header + 1;
        if (!IsLineStart(text, header)) {
            continue;
        }
        std::size_t body = header + kHeader.size();
        if (text.substr(body).starts_with("\n")) {
            body += 1;
        } else if (text.substr(body).starts_with("\r\n")) {
            body += 2;
        } else {
            continue;
        }
        // body starts a line itself, so a "[" there ends the table at once.
        std::size_t tableEnd = text.size();
        if (body < text.size() && text[body] == '[') {
            tableEnd = body;
        } else if (const std::size_t next = text.find("\n[", body); next != npos) {
            tableEnd = next + 1;
        }
        remover.Remove(header, tableEnd);
        pos = tableEnd;
    }
    return remover.Finish();
}

}  // namespace codex_cleaning

std::string RemoveLegacyQuorvantaSettings(std::string_view text) {
    std::string result = codex_cleaning::RemoveManagedBlocks(text, "ROOT");
    result = codex_cleaning::RemoveManagedBlocks(result, "PROVIDER");
    result = codex_cleaning::RemoveRootKeyLines(result);
    return codex_cleaning::RemoveLegacyProviderTable(result);
}

}  // namespace quorvanta
