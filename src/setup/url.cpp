#include "setup/url.hpp"

#include <cstdint>

#include "common/failure.hpp"

namespace quorvanta {
namespace {

constexpr const char* kFormatMessage =
    "Invalid URI: The format of the URI could not be determined.";
constexpr const char* kHostnameMessage = "Invalid URI: The hostname could not be parsed.";
constexpr const char* kPortMessage = "Invalid URI: Invalid port specified.";

bool IsAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// The caller must have checked IsHexDigit first; other characters give a meaningless number.
int HexValue(char c) {
    if (IsDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c - 'a' + 10;
}
char ToLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = ToLower(c);
    return out;
}

// RFC 3986 lets triplets of exactly these characters be decoded without changing what a URL means.
bool IsUnreserved(char c) {
    return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsSubDelim(char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}
bool IsPchar(char c) {
    return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@';
}
bool IsPathChar(char c) {
    return IsPchar(c) || c == '/';
}
// Serves the fragment as well, which allows the same characters. "#" is not among them, so one
// inside a fragment becomes "%23".
bool IsQueryChar(char c) {
    return IsPchar(c) || c == '/' || c == '?';
}
// Leaves out "@" and "/", which would otherwise end the user information early when the URL is
// split again.
bool IsUserInfoChar(char c) {
    return IsUnreserved(c) || IsSubDelim(c) || c == ':';
}

// The first character must be a letter, so text like "1a:b" has no scheme and is read as a path.
bool IsSchemeText(std::string_view text) {
    if (text.empty() || !IsAlpha(text[0]))
        return false;
    for (char c : text) {
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// 0x2F gives "%2F". The byte is unsigned so that the shift yields an index from 0 to 15 for
// non-ASCII bytes too.
void AppendPercentEncoded(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Percent-encoding normalisation of one component: triplets get upper-case hex digits,
// triplets of unreserved characters are decoded, and every byte that may not stand in the
// component (blanks, controls, non-ASCII UTF-8 bytes, a lone "%") is encoded, so the result
// can go into a request line as it is.
template <typename Allowed>
std::string NormalizeComponent(std::string_view text, Allowed allowed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The bounds test makes sure both digits exist. "%7e" becomes "~", while "%2f" becomes
        // "%2F" and stays encoded, so it does not turn into a path separator.
        if (c == '%' && i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) {
            auto value =
                static_cast<unsigned char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            if (IsUnreserved(static_cast<char>(value))) {
                out += static_cast<char>(value);
            } else {
                AppendPercentEncoded(out, value);
            }
            // Skips the two digits; the loop's own step moves past the "%".
            i += 2;
        } else if (c != '%' && allowed(c)) {
            out += c;
        } else {
            // A lone "%" becomes "%25", so "100%" gives "100%25". A second pass leaves that
            // unchanged, which matters because URLs are parsed again after a redirect.
            AppendPercentEncoded(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

// Section 5.2.4.
std::string RemoveDotSegments(std::string_view input) {
    // Moves segments from input to output, and ".." takes the last one back. For "/a/b/../c" the
    // output grows to "/a/b", shrinks to "/a" and ends as "/a/c".
    std::string output;
    output.reserve(input.size());
    // With no slash left the output is simply cleared, so ".." at the root has no effect: "/../x"
    // gives "/x".
    auto removeLastSegment = [&output] {
        auto slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Removes two of the three characters; the remaining slash starts the next segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            removeLastSegment();
        } else if (input == "/..") {
            input = "/";
            removeLastSegment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // A leading slash belongs to the segment, so the search starts behind it. Starting at
            // 0 would find that same slash, move nothing and loop forever.
            std::size_t end = input.find('/', input[0] == '/' ? 1 : 0);
            if (end == std::string_view::npos)
                end = input.size();
            output.append(input.substr(0, end));
            input.remove_prefix(end);
        }
    }
    return output;
}

// Section 5.2.3.
std::string MergePaths(const Uri& base, const std::string& referencePath) {
    if (base.Authority && base.Path.empty())
        return "/" + referencePath;
    auto slash = base.Path.rfind('/');
    if (slash == std::string::npos)
        return referencePath;
    // Everything after the base's last slash is replaced: "/v1/check" with "models" gives
    // "/v1/models".
    return base.Path.substr(0, slash + 1) + referencePath;
}

// The views point into the text given to SplitAuthority and are valid only as long as it is. The
// flags tell an absent component from an empty one, as in "host" and "host:".
struct AuthorityParts {
    std::string_view UserInfo;
    bool HasUserInfo = false;
    std::string_view Host;
    std::string_view Port;
    bool HasPort = false;
};

AuthorityParts SplitAuthority(std::string_view authority) {
    AuthorityParts parts;
    // The last "@" separates, so "a@b@host" has the user information "a@b", which ParseAbsoluteUri
    // later writes as "a%40b".
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        parts.UserInfo = authority.substr(0, at);
        parts.HasUserInfo = true;
        authority.remove_prefix(at + 1);
    }
    std::size_t hostEnd;
    // An IPv6 host contains colons itself, so the port is looked for only after the bracket:
    // "[::1]:8080" gives the host "[::1]" and the port "8080".
    if (!authority.empty() && authority[0] == '[') {
        // Text glued to the closing bracket belongs to a malformed host, not to the port.
        auto close = authority.find(']');
        hostEnd = close == std::string_view::npos ? authority.size() : close + 1;
        if (hostEnd < authority.size() && authority[hostEnd] != ':')
            hostEnd = authority.size();
    } else {
        hostEnd = authority.find(':');
        if (hostEnd == std::string_view::npos)
            hostEnd = authority.size();
    }
    parts.Host = authority.substr(0, hostEnd);
    if (hostEnd < authority.size()) {
        // Whatever follows the host is the port, including text that is no port at all.
        parts.HasPort = true;
        parts.Port = authority.substr(hostEnd);
        if (parts.Port[0] == ':')
            parts.Port.remove_prefix(1);
    }
    return parts;
}

bool IsIpv4(std::string_view text) {
    int parts = 0;
    while (true) {
        std::size_t digits = 0;
        int value = 0;
        while (digits < text.size() && IsDigit(text[digits])) {
            value = value * 10 + (text[digits] - '0');
            if (++digits > 3)
                return false;
        }
        if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0'))
            return false;
        ++parts;
        text.remove_prefix(digits);
        // Nothing may follow the fourth part, so a dotted address can only end an IPv6 literal.
        if (parts == 4)
            return text.empty();
        if (text.empty() || text[0] != '.')
            return false;
        text.remove_prefix(1);
    }
}

bool IsIpv6(std::string_view text) {
    int groups = 0;
    bool elided = false;
    if (text.starts_with("::")) {
        elided = true;
        text.remove_prefix(2);
        if (text.empty())
            return true;
    } else if (text.starts_with(":")) {
        return false;
    }
    while (true) {
        std::size_t hexDigits = 0;
        while (hexDigits < text.size() && IsHexDigit(text[hexDigits]))
            ++hexDigits;
        if (hexDigits < text.size() && text[hexDigits] == '.') {
            // A dotted IPv4 address takes the place of the last two groups.
            if (!IsIpv4(text))
                return false;
            groups += 2;
            break;
        }
        if (hexDigits == 0 || hexDigits > 4)
            return false;
        ++groups;
        text.remove_prefix(hexDigits);
        if (text.empty())
            break;
        if (text.starts_with("::")) {
            // Only one "::" is allowed, since with two the length of each gap would be
            // undetermined.
            if (elided)
                return false;
            elided = true;
            text.remove_prefix(2);
            if (text.empty())
                break;
        } else if (text[0] == ':') {
            // A single colon must be followed by another group, so "1:" fails.
            text.remove_prefix(1);
            if (text.empty())
                return false;
        } else {
            return false;
        }
    }
    // The elision must stand for at least one group, so at most seven may be written beside it:
    // "1:2:3:4:5:6:7::" passes, while eight groups plus "::" fail.
    return elided ? groups < 8 : groups == 8;
}

// The form is "v", at least one hex digit, a dot and at least one further character, which makes
// four the minimum length.
bool IsIpFuture(std::string_view text) {
    if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V'))
        return false;
    std::size_t i = 1;
    while (i < text.size() && IsHexDigit(text[i]))
        ++i;
    if (i == 1 || i >= text.size() || text[i] != '.')
        return false;
    if (++i == text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (!IsUnreserved(text[i]) && !IsSubDelim(text[i]) && text[i] != ':')
            return false;
    }
    return true;
}

// The host in normal form, or nullopt when it does not parse. A registered name may carry
// triplets; they are decoded, and the decoded name must still be a valid registered name
// (a host of "%20" is as unusable as one with a blank).
std::optional<std::string> NormalizeHost(std::string_view host, bool emptyAllowed) {
    if (host.empty()) {
        if (!emptyAllowed)
            return std::nullopt;
        return std::string();
    }
    if (host[0] == '[') {
        // Three characters are the least that leave something between the brackets; "[]" is
        // refused.
        if (host.size() < 3 || host.back() != ']')
            return std::nullopt;
        auto literal = host.substr(1, host.size() - 2);
        if (!IsIpv6(literal) && !IsIpFuture(literal))
            return std::nullopt;
        // Only the letter case is unified. Two spellings of one address, such as "[::1]" and
        // "[0:0:0:0:0:0:0:1]", stay different strings.
        return ToLower(host);
    }
    std::string out;
    out.reserve(host.size());
    for (std::size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c == '%') {
            if (i + 2 >= host.size() || !IsHexDigit(host[i + 1]) || !IsHexDigit(host[i + 2])) {
                return std::nullopt;
            }
            c = static_cast<char>(HexValue(host[i + 1]) * 16 + HexValue(host[i + 2]));
            i += 2;
        }
        // Tests the decoded character, so "ex%61mple" passes as "example" while "%2F" fails.
        // Non-ASCII bytes fail too, so an international name has to arrive in its ASCII form.
        if (!IsUnreserved(c) && !IsSubDelim(c))
            return std::nullopt;
        out += ToLower(c);
    }
    return out;
}

// The result is empty for other schemes. ParseAbsoluteUri compares it with the port, so an
// explicit port of such a scheme is kept.
std::string_view DefaultPortOf(std::string_view scheme) {
    if (scheme == "http")
        return "80";
    if (scheme == "https")
        return "443";
    return {};
}

// A Windows path ("C:\dir", "C:/dir", "\\server\share") stands for a file URL.
std::optional<std::string> WindowsPathAsFileUrl(std::string_view text) {
    std::string rest;
    std::string prefix;
    // The separator after the colon is required: "C:dir" is not taken as a path here and goes on
    // as a URL with the scheme "C".
    if (text.size() >= 3 && IsAlpha(text[0]) && text[1] == ':' &&
        (text[2] == '\\' || text[2] == '/')) {
        prefix = "file:///";
        rest = text;
    } else if (text.size() >= 3 && text[0] == '\\' && text[1] == '\\' && text[2] != '\\') {
        prefix = "file://";
        rest = text.substr(2);
    } else {
        return std::nullopt;
    }
    for (char& c : rest) {
        if (c == '\\')
            c = '/';
    }
    // "?" and "#" are ordinary characters of a file name.
    std::string out = prefix;
    for (char c : rest) {
        // "%" is encoded as well, so a file really named "a%20b" becomes "a%2520b" and is not
        // later read as "a b".
        if (c == '?' || c == '#' || c == '%') {
            AppendPercentEncoded(out, static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string Uri::UserInfo() const {
    if (!Authority)
        return {};
    return std::string(SplitAuthority(*Authority).UserInfo);
}

std::string Uri::Host() const {
    if (!Authority)
        return {};
    return std::string(SplitAuthority(*Authority).Host);
}

std::string Uri::Port() const {
    if (!Authority)
        return {};
    return std::string(SplitAuthority(*Authority).Port);
}

std::string Uri::PathAndQuery() const {
    // A request needs a path, so an empty one is given as "/". A present but empty query keeps its
    // "?".
    std::string out = Path.empty() ? std::string("/") : Path;
    if (Query) {
        out += '?';
        out += *Query;
    }
    return out;
}

std::string Uri::ToString() const {
    std::string out;
    if (!Scheme.empty()) {
        out += Scheme;
        out += ':';
    }
    if (Authority) {
        out += "//";
        out += *Authority;
    } else if (Path.starts_with("//")) {
        // Without the "/." the path's first segment would read back as an authority.
        out += "/.";
    }
    out += Path;
    if (Query) {
        out += '?';
        out += *Query;
    }
    if (Fragment) {
        out += '#';
        out += *Fragment;
    }
    return out;
}

// The split of RFC 3986 appendix B; a scheme counts only when it has the scheme syntax.
Uri ParseUriReference(std::string_view text) {
    Uri uri;
    // The colon must come before any "/", "?" or "#" to end a scheme, so "a/b:c" is a plain path.
    auto schemeEnd = text.find_first_of(":/?#");
    if (schemeEnd != std::string_view::npos && text[schemeEnd] == ':' &&
        IsSchemeText(text.substr(0, schemeEnd))) {
        uri.Scheme = std::string(text.substr(0, schemeEnd));
        text.remove_prefix(schemeEnd + 1);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        auto end = text.find_first_of("/?#");
        if (end == std::string_view::npos)
            end = text.size();
        uri.Authority = std::string(text.substr(0, end));
        text.remove_prefix(end);
    }
    auto pathEnd = text.find_first_of("?#");
    if (pathEnd == std::string_view::npos)
        pathEnd = text.size();
    uri.Path = std::string(text.substr(0, pathEnd));
    text.remove_prefix(pathEnd);
    // The "?" itself is not stored, hence the start at 1 and the length end - 1: for "?a=1#x", end
    // is 4 and the query is "a=1".
    if (text.starts_with("?")) {
        auto end = text.find('#');
        if (end == std::string_view::npos)
            end = text.size();
        uri.Query = std::string(text.substr(1, end - 1));
        text.remove_prefix(end);
    }
    if (text.starts_with("#"))
        uri.Fragment = std::string(text.substr(1));
    return uri;
}

Uri ParseAbsoluteUri(std::string_view text) {
    // Must come before the split, because the drive letter in "C:\dir" is also a valid scheme.
    auto fileUrl = WindowsPathAsFileUrl(text);
    Uri uri = ParseUriReference(fileUrl ? std::string_view(*fileUrl) : text);
    if (uri.Scheme.empty())
        throw AddressFailure(kFormatMessage);
    uri.Scheme = ToLower(uri.Scheme);
    const bool web = uri.Scheme == "http" || uri.Scheme == "https";

    if (uri.Authority) {
        AuthorityParts parts = SplitAuthority(*uri.Authority);
        auto host = NormalizeHost(parts.Host, uri.Scheme == "file");
        if (!host)
            throw AddressFailure(kHostnameMessage);
        std::string port;
        if (parts.HasPort) {
            std::uint32_t value = 0;
            for (char c : parts.Port) {
                if (!IsDigit(c))
                    throw AddressFailure(kPortMessage);
                // The range is checked after each digit, so value cannot overflow however long the
                // port is. Leading zeros disappear: "0080" becomes 80.
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
                if (value > 65535)
                    throw AddressFailure(kPortMessage);
            }
            // An empty port means the default one.
            if (!parts.Port.empty())
                port = std::to_string(value);
        }
        if (port == DefaultPortOf(uri.Scheme))
            port.clear();
        std::string authority;
        if (parts.HasUserInfo) {
            authority = NormalizeComponent(parts.UserInfo, IsUserInfoChar);
            authority += '@';
        }
        authority += *host;
        if (!port.empty()) {
            authority += ':';
            authority += port;
        }
        uri.Authority = std::move(authority);
    } else if (web) {
        // "http:host/path" names no host to connect to.
        throw AddressFailure(kHostnameMessage);
    }

    // Has to run before the dot segments are removed, because "%2E%2E" becomes ".." only here:
    // "/a/%2e%2e/b" ends as "/b".
    uri.Path = NormalizeComponent(uri.Path, IsPathChar);
    // A path without a leading slash under a scheme without authority, as in "mailto:a/../b", is
    // not hierarchical and keeps its dots.
    if (uri.Authority || uri.Path.starts_with("/"))
        uri.Path = RemoveDotSegments(uri.Path);
    if (web && uri.Path.empty())
        uri.Path.push_back('/');
    if (uri.Query)
        uri.Query = NormalizeComponent(*uri.Query, IsQueryChar);
    if (uri.Fragment)
        uri.Fragment = NormalizeComponent(*uri.Fragment, IsQueryChar);
    return uri;
}

// Section 5.2.2, strict: a reference with a scheme is never taken as relative.
Uri ResolveReference(const Uri& base, const Uri& reference) {
    Uri target;
    if (!reference.Scheme.empty()) {
        target.Scheme = reference.Scheme;
        target.Authority = reference.Authority;
        target.Path = RemoveDotSegments(reference.Path);
        target.Query = reference.Query;
    } else {
        if (reference.Authority) {
            // A reference like "//cdn.example/x" takes only the scheme from the base.
            target.Authority = reference.Authority;
            target.Path = RemoveDotSegments(reference.Path);
            target.Query = reference.Query;
        } else {
            // "?q=1" keeps the base path and replaces its query, while "#x" or empty text keeps
            // both.
            if (reference.Path.empty()) {
                target.Path = base.Path;
                target.Query = reference.Query ? reference.Query : base.Query;
            } else {
                if (reference.Path.starts_with("/")) {
                    target.Path = RemoveDotSegments(reference.Path);
                } else {
                    target.Path = RemoveDotSegments(MergePaths(base, reference.Path));
                }
                // A reference with a path of its own never inherits the base query.
                target.Query = reference.Query;
            }
            target.Authority = base.Authority;
        }
        target.Scheme = base.Scheme;
    }
    // The base's fragment is not inherited in any case; RedirectTarget, which wants it, restores
    // it itself.
    target.Fragment = reference.Fragment;
    return target;
}

}  // namespace quorvanta
