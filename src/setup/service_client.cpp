/*
 * Talks to the model service over HTTP: one call tests a key, another fetches the model list, and
 * both go through the same private send loop. That loop resolves a relative path against the base
 * address, checks the headers, picks a proxy for the URL and follows redirects until a final
 * response or a failure. Proxy settings are read from the environment while the client is
 * constructed, so later changes to the variables have no effect on it. The key check turns a
 * request failure into a logged false, while the model list call lets failures reach its caller.
 */
#include "setup/service_client.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "platform/environment.hpp"
#include "platform/http_transport.hpp"
#include "setup/logger.hpp"
#include "setup/models_reader.hpp"
#include "setup/url.hpp"
#include "text/utf.hpp"

namespace quorvanta {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{100'000};
// Counts redirects followed, not requests: with 50 allowed, one exchange can make up to 51
// requests.
constexpr int kMaxRedirects = 50;

bool IsSuccess(std::int32_t status) {
    return status >= 200 && status <= 299;
}

// 304 is left out because it names no new place to go; such a response is handed back as the final
// one.
bool IsRedirectStatus(std::int32_t status) {
    switch (status) {
        case 300:
        case 301:
        case 302:
        case 303:
        case 307:
        case 308:
            return true;
        default:
            return false;
    }
}

// Works on ASCII letters alone, so the result does not depend on the process locale and bytes of
// UTF-8 sequences pass unchanged.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = LowerAscii(c);
    }
    return lower;
}

// The URL as the transport gets it: no fragment, and no user information, which a backend
// would otherwise turn into an "Authorization: Basic" header, on redirect hops too.
std::string RequestUrl(Uri url) {
    url.Fragment.reset();
    // Rebuilding the authority from host and port is what drops the user information:
    // "user:pw@host:8443" becomes "host:8443". An empty port also loses its colon.
    if (url.Authority) {
        std::string authority = url.Host();
        if (std::string port = url.Port(); !port.empty()) {
            authority += ":" + port;
        }
        url.Authority = std::move(authority);
    }
    return url.ToString();
}

// A header value goes on the wire as bytes; anything but printable ASCII and tabs would
// either be mangled or split the request.
void ValidateHeaders(const std::vector<HttpHeader>& headers) {
    for (const auto& header : headers) {
        for (std::string_view part :
             {std::string_view(header.Name), std::string_view(header.Value)}) {
            // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative
            // and miss the first test.
            for (unsigned char c : part) {
                if (c >= 0x80) {
                    throw RequestFailure("Request headers must contain only ASCII characters.");
                }
                if ((c < 0x20 && c != '\t') || c == 0x7F) {
                    throw RequestFailure("Request headers must not contain control characters.");
                }
            }
        }
    }
}

std::string FormatSeconds(std::chrono::milliseconds timeout) {
    // Whole seconds print without a fraction, so 100000 ms gives "100"; 1500 ms takes the other
    // path and gives "1.5".
    if (timeout.count() % 1000 == 0) {
        return std::to_string(timeout.count() / 1000);
    }
    return fmt::format("{:g}", static_cast<double>(timeout.count()) / 1000.0);
}

// The proxy variables in the form most tools read them: upper case first, then lower case.
std::optional<std::string> ProxyVariable(const Environment& env, std::string_view name) {
    // An empty value counts as unset, so an empty upper-case variable still lets the lower-case
    // one apply.
    if (auto value = env.Get(name); value && !value->empty()) {
        return value;
    }
    if (auto value = env.Get(LowerAscii(name)); value && !value->empty()) {
        return value;
    }
    return std::nullopt;
}

// "proxy.example:8080" means an HTTP proxy; a value that does not parse as one counts as unset.
std::optional<std::string> ParseProxy(const std::optional<std::string>& value) {
    if (!value) {
        return std::nullopt;
    }
    std::string text = *value;
    if (text.find("://") == std::string::npos) {
        text = "http://" + text;
    }
    try {
        Uri proxy = ParseAbsoluteUri(text);
        if (proxy.Scheme != "http" || proxy.Host().empty()) {
            return std::nullopt;
        }
        std::string result = "http://";
        if (std::string userInfo = proxy.UserInfo(); !userInfo.empty()) {
            result += userInfo + "@";
        }
        result += proxy.Host() + ":" + (proxy.Port().empty() ? "80" : proxy.Port());
        return result;
    } catch (const Failure&) {
        return std::nullopt;
    }
}

// Proxy settings from the environment, read once when the client is set up.
class EnvironmentProxy {
  public:
    explicit EnvironmentProxy(const Environment& env) {
        // Under CGI, HTTP_PROXY can be set by a request header, so it is not trusted there.
        if (!env.Get("GATEWAY_INTERFACE")) {
            http_ = ParseProxy(ProxyVariable(env, "HTTP_PROXY"));
        }
        https_ = ParseProxy(ProxyVariable(env, "HTTPS_PROXY"));
        // ALL_PROXY fills only the gaps. A specific variable that was set but could not be parsed
        // is a gap too, as is the HTTP one skipped under CGI.
        if (!http_ || !https_) {
            auto all = ParseProxy(ProxyVariable(env, "ALL_PROXY"));
            if (!http_) {
                http_ = all;
            }
            if (!https_) {
                https_ = all;
            }
        }
        if (auto noProxy = ProxyVariable(env, "NO_PROXY")) {
            ReadBypassList(*noProxy);
        }
    }

    ProxyChoice For(const Uri& url) const {
        // The system's own settings apply only when the environment gave no proxy at all, and the
        // bypass list is not consulted then. With just one of the two set, URLs of the other
        // scheme go direct instead.
        if (!http_ && !https_) {
            return {ProxyChoice::Kind::System, {}};
        }
        const auto& proxy = url.Scheme == "https" ? https_ : http_;
        if (!proxy || IsBypassed(url.Host())) {
            return {ProxyChoice::Kind::Direct, {}};
        }
        return {ProxyChoice::Kind::Url, *proxy};
    }

  private:
    void ReadBypassList(std::string_view list) {
        while (!list.empty()) {
            std::size_t comma = list.find(',');
            // Without a comma, find gives npos and substr takes the whole rest; the next line then
            // empties the list, which ends the loop.
            std::string_view entry = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) {
                entry.remove_prefix(1);
            }
            while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) {
                entry.remove_suffix(1);
            }
            if (entry == "*") {
                bypassAll_ = true;
            } else if (entry.substr(0, 2) == "*.") {
                // Keeps the dot and drops the star, so "*.example.com" is stored as ".example.com"
                // and matches example.com itself as well.
                bypass_.push_back(LowerAscii(entry.substr(1)));
            } else if (!entry.empty()) {
                bypass_.push_back(LowerAscii(entry));
            }
        }
    }

    // "example.com" matches that host only; ".example.com" matches it and every host below it.
    bool IsBypassed(std::string_view host) const {
        if (bypassAll_) {
            return true;
        }
        std::string lower = LowerAscii(host);
        for (const auto& entry : bypass_) {
            // Reading the first character is valid because ReadBypassList stores no empty entries.
            if (entry.front() == '.') {
                std::string_view domain(entry);
                domain.remove_prefix(1);
                // The leading dot is part of the suffix compared, so for ".example.com" the host
                // "api.example.com" matches but "badexample.com" does not.
                if (lower == domain ||
                    (lower.size() > entry.size() &&
                     lower.compare(lower.size() - entry.size(), entry.size(), entry) == 0)) {
                    return true;
                }
            } else if (lower == entry) {
                return true;
            }
        }
        return false;
    }

    std::optional<std::string> http_;
    std::optional<std::string> https_;
    std::vector<std::string> bypass_;
    bool bypassAll_ = false;
};

// Where a redirect response sends the next request, or nothing when it is not followed.
std::optional<Uri> RedirectTarget(const Uri& requestUrl, const HttpResponse& response) {
    if (!IsRedirectStatus(response.StatusCode)) {
        return std::nullopt;
    }
    // An empty Location would resolve to the request URL itself, fifty times over.
    auto location = response.FindHeader("Location");
    if (!location || text::IsBlank(*location)) {
        return std::nullopt;
    }
    Uri target;
    // Location may be relative, so it is resolved against the URL just requested. If it cannot be
    // parsed, the redirect is not followed and the caller gets the redirect response itself.
    try {
        target =
            ParseAbsoluteUri(ResolveReference(requestUrl, ParseUriReference(*location)).ToString());
    } catch (const Failure&) {
        return std::nullopt;
    }
    // A fragment carries over to a target that has none of its own. It stays in the Uri between
    // hops only, as RequestUrl removes it before sending.
    if (requestUrl.Fragment && !requestUrl.Fragment->empty() &&
        (!target.Fragment || target.Fragment->empty())) {
        target.Fragment = requestUrl.Fragment;
    }
    // The key's protection must not silently drop from HTTPS to plain text.
    if (requestUrl.Scheme == "https" && target.Scheme != "https") {
        return std::nullopt;
    }
    if (target.Scheme != "http" && target.Scheme != "https") {
        return std::nullopt;
    }
    return target;
}

Uri ParseBaseAddress(const std::string& endpoint) {
    return ParseAbsoluteUri(endpoint + "/");
}

class HttpServiceClient : public ServiceClient {
  public:
    HttpServiceClient(Uri baseAddress, const std::string& key,
                      std::unique_ptr<HttpTransport> transport, std::chrono::milliseconds timeout,
                      const Environment& env)
        : baseAddress_(std::move(baseAddress)),
          authorization_("Bearer " + key),
          transport_(std::move(transport)),
          timeout_(timeout),
          proxy_(env) {}

    // Blocks until the exchange ends, despite its name. Only a 2xx status yields true; failures
    // that are not a RequestFailure pass through to the caller.
    bool ValidateKeyAsync() override {
        HttpResponse response;
        try {
            response = Send("v1/check");
        } catch (const RequestFailure&) {
            Log::Error("Could not reach the Quorvanta endpoint.", {}, std::current_exception());
            return false;
        }
        if (IsSuccess(response.StatusCode)) {
            return true;
        }
        Log::Error("Quorvanta key validation failed with HTTP {StatusCode}.",
                   {{"StatusCode", std::int64_t{response.StatusCode}}});
        return false;
    }

    ModelList GetModelsAsync() override {
        HttpResponse response = Send("v1/models");
        if (!IsSuccess(response.StatusCode)) {
            // The reason phrase can be empty, as HTTP/2 does not carry one. The message then ends
            // in "503." rather than "503 (Service Unavailable)."
            if (text::IsBlank(response.ReasonPhrase)) {
                throw RequestFailure(fmt::format(
                    "Response status code does not indicate success: {}.", response.StatusCode));
            }
            throw RequestFailure(
                fmt::format("Response status code does not indicate success: {} ({}).",
                            response.StatusCode, response.ReasonPhrase));
        }
        std::optional<ModelsResponse> read = ReadModelsResponse(response.Body);
        // A JSON null body and a missing or null "data" member all give an empty list, so callers
        // cannot tell these from a service that offers no models.
        if (!read || !read->Data) {
            return ModelList();
        }
        return std::move(*read->Data);
    }

  private:
    // One exchange: the request and the redirects it leads to, within one deadline.
    HttpResponse Send(std::string_view relativeUrl) {
        if (baseAddress_.Scheme != "http" && baseAddress_.Scheme != "https") {
            throw UnsupportedSchemeFailure(
                fmt::format("The '{}' scheme is not supported.", baseAddress_.Scheme));
        }
        // Taken once before the loop, so redirects share the time-out instead of renewing it.
        auto deadline = std::chrono::steady_clock::now() + timeout_;
        Uri url = ResolveReference(baseAddress_, ParseUriReference(relativeUrl));
        // The key goes only to the URL the operation addressed, never to a redirect target.
        std::vector<HttpHeader> headers{{"Authorization", authorization_}};
        for (int redirects = 0;;) {
            // A key with a line break or a non-ASCII character fails here, before the transport is
            // called. ValidateKeyAsync reports that as an unreachable endpoint, with this failure
            // attached.
            ValidateHeaders(headers);
            HttpRequest request{RequestUrl(url), headers, proxy_.For(url), deadline};
            HttpResponse response;
            try {
                response = transport_->Get(request);
            } catch (const TimeoutFailure&) {
                // Nesting keeps the transport's own failure as the cause, while the outer message
                // states the configured limit.
                std::throw_with_nested(TimeoutFailure(fmt::format(
                    "The request was cancelled because the client's time-out of {} seconds "
                    "elapsed.",
                    FormatSeconds(timeout_))));
            }
            auto next = RedirectTarget(url, response);
            // The counter moves only when there is a target. The 50th redirect is still followed;
            // the 51st is returned as the response, and its 3xx status then counts as an error for
            // the callers.
            if (!next || ++redirects > kMaxRedirects) {
                return response;
            }
            url = std::move(*next);
            // Applies to redirects within the same host too, so the request after any redirect
            // carries no Authorization header.
            headers.clear();
        }
    }

    Uri baseAddress_;
    std::string authorization_;
    std::unique_ptr<HttpTransport> transport_;
    std::chrono::milliseconds timeout_;
    EnvironmentProxy proxy_;
};

}  // namespace

std::unique_ptr<ServiceClient> CreateServiceClient(const std::string& endpoint,
                                                   const std::string& key) {
    // Parsed before the backend is set up, so a bad endpoint costs no library load.
    Uri baseAddress = ParseBaseAddress(endpoint);
    return std::make_unique<HttpServiceClient>(std::move(baseAddress), key,
                                               CreateSystemHttpTransport(), kDefaultTimeout,
                                               SystemEnvironment());
}

// Takes ownership of the transport. The environment is read during construction and no reference
// to it is kept, so it need not outlive this call.
std::unique_ptr<ServiceClient> CreateServiceClient(const std::string& endpoint,
                                                   const std::string& key,
                                                   std::unique_ptr<HttpTransport> transport,
                                                   std::chrono::milliseconds timeout,
                                                   const Environment& env) {
    return std::make_unique<HttpServiceClient>(ParseBaseAddress(endpoint), key,
                                               std::move(transport), timeout, env);
}

}  // namespace quorvanta
