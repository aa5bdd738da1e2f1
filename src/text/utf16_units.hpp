#pragma once

#include <string>
#include <string_view>

namespace quorvanta {

// The UTF-16 code units of a UTF-8 text. A surrogate that arrived encoded on its own (three
// bytes ED A0..BF xx, as a JSON "\uDC00" escape decodes) comes back as that surrogate code
// unit, so that a pair written that way joins up again and a lone one can be told apart;
// every other invalid sequence becomes U+FFFD.
std::u16string ToUtf16Units(std::string_view utf8);

// The text as well-formed UTF-8 (unpaired surrogates and invalid sequences become U+FFFD),
// as a view, copied only when something in it must be replaced, so that a large valid text
// is not held twice. The view lives as long as this object: use it within the expression
// that makes it.
class WellFormedUtf8 {
  public:
    explicit WellFormedUtf8(std::string_view utf8);
    WellFormedUtf8(const WellFormedUtf8&) = delete;
    WellFormedUtf8& operator=(const WellFormedUtf8&) = delete;

    operator std::string_view() const { return text_; }

  private:
    std::string repaired_;
    std::string_view text_;
};

}  // namespace quorvanta
