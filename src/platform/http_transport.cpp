#include "platform/http_transport.hpp"

#include "common/failure.hpp"

namespace quorvanta {

namespace {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// One or more ASCII digits that fit 64 bits, else nothing.
std::optional<std::uint64_t> DecimalNumber(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> AnnouncedBodyLength(const HttpResponse& head) {
    if (head.StatusCode < 200 || head.StatusCode == 204 || head.StatusCode == 304) {
        return std::nullopt;
    }
    if (head.FindHeader("Transfer-Encoding")) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> length;
    for (const auto& header : head.Headers) {
        if (!EqualsIgnoringAsciiCase(header.Name, "Content-Length")) {
            continue;
        }
        std::string_view list(header.Value);
        for (;;) {
            std::size_t comma = list.find(',');
            auto value = DecimalNumber(TrimHeaderBlanks(list.substr(0, comma)));
            if (!value) {
                throw RequestFailure("Weird server reply: Invalid Content-Length: value.");
            }
            if (length && *length != *value) {
                throw RequestFailure("Weird server reply: the Content-Length values disagree.");
            }
            length = value;
            if (comma == std::string_view::npos) {
                break;
            }
            list.remove_prefix(comma + 1);
        }
    }
    return length;
}

// Returns a copy of the value. A header present with an empty value gives an empty string, not
// nullopt.
std::optional<std::string> HttpResponse::FindHeader(std::string_view name) const {
    for (const auto& header : Headers) {
        if (EqualsIgnoringAsciiCase(header.Name, name)) {
            return header.Value;
        }
    }
    return std::nullopt;
}

}  // namespace quorvanta
