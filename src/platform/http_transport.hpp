#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvanta {

struct HttpHeader {
    std::string Name;
    std::string Value;
};

// How one request reaches its server.
struct ProxyChoice {
    enum class Kind {
        System,  // the user's system settings (Windows Internet settings; direct on Linux)
        Direct,  // no proxy at all
        Url,     // the proxy in Url, e.g. "http://proxy.example:8080"
    };
    Kind Mode = Kind::System;
    std::string Url;
};

struct HttpRequest {
    // Absolute http or https URL without user information or fragment.
    std::string Url;
    // Sent as given, in this order, besides Host and the backend's cookies.
    std::vector<HttpHeader> Headers;
    ProxyChoice Proxy;
    // The whole response, body included, must have arrived by then.
    std::chrono::steady_clock::time_point Deadline;
};

struct HttpResponse {
    std::int32_t StatusCode = 0;
    // The text after the status code and one blank on the status line, exactly as sent.
    std::string ReasonPhrase;
    std::vector<HttpHeader> Headers;
    std::string Body;

    // Value of the first header of that name (names compare without regard to ASCII case).
    std::optional<std::string> FindHeader(std::string_view name) const;
};

// A header value without the blanks and tabs around it (RFC 9110's optional white space).
template <class Char>
std::basic_string_view<Char> TrimHeaderBlanks(std::basic_string_view<Char> text) {
    while (!text.empty() && (text.front() == Char(' ') || text.front() == Char('\t'))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == Char(' ') || text.back() == Char('\t'))) {
        text.remove_suffix(1);
    }
    return text;
}

// The length of the body that a final response's head announces with Content-Length, or
// nothing when that header does not frame the body: it is missing, a Transfer-Encoding
// overrides it, or the status has no body (1xx, 204, 304). Fails with RequestFailure when a
// value is no decimal number or the values (repeated headers, a comma list) disagree, since the
// end of the response is then unknown.
std::optional<std::uint64_t> AnnouncedBodyLength(const HttpResponse& head);

// Longest status line plus headers, and longest body, that a response may have.
inline constexpr std::size_t kMaxResponseHeadBytes = 65536;
inline constexpr std::size_t kMaxResponseBodyBytes = 2147483647;

// One GET over HTTP/1.1: no redirect is followed, no compression is asked for, server
// certificates are checked against the system trust store, and cookies set by responses go
// with later requests for the transport's lifetime. Fails with RequestFailure when the exchange
// breaks down, with TimeoutFailure when the deadline passes first, and with
// InvalidOperationFailure when the backend itself is unusable (its library missing, say).
class HttpTransport {
  public:
    virtual ~HttpTransport() = default;
    virtual HttpResponse Get(const HttpRequest& request) = 0;
};

// The platform's backend (libcurl on Linux, WinHTTP on Windows). Never fails: a backend that
// cannot be set up fails each request with InvalidOperationFailure instead.
std::unique_ptr<HttpTransport> CreateSystemHttpTransport();

}  // namespace quorvanta
