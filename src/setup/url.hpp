#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvanta {

// A URI reference split into its five RFC 3986 components.
struct Uri {
    std::string Scheme;  // lower case after normalisation; empty for a relative reference
    std::optional<std::string> Authority;  // userinfo@host:port (normalised by ParseAbsoluteUri)
    std::string Path;
    std::optional<std::string> Query;
    std::optional<std::string> Fragment;

    // Parts of the authority, empty when not given. An IP literal keeps its brackets.
    std::string UserInfo() const;
    std::string Host() const;
    std::string Port() const;

    // The request target of an HTTP request line: the path ("/" when empty) and the query.
    std::string PathAndQuery() const;

    // Recomposed text (RFC 3986 section 5.3). ParseAbsoluteUri reads it back as the same URI:
    // a path that starts with "//" without an authority, which section 3.3 rules out, is
    // written behind "/.", which dot-segment removal takes off again.
    std::string ToString() const;
};

// Parses an absolute URL with the usual normalisation of scheme, host and path (a Windows
// path such as C:\dir or \\server\share becomes a file URL). Fails with
// AddressFailure: "Invalid URI: The format of the URI could not be determined.",
// "Invalid URI: The hostname could not be parsed." or "Invalid URI: Invalid port specified.".
Uri ParseAbsoluteUri(std::string_view text);

// Splits any URI reference (relative ones included) without normalising it.
Uri ParseUriReference(std::string_view text);

// Reference resolution of RFC 3986 section 5.2 (strict), with dot-segment removal. The
// reference's text is taken as it is: ParseAbsoluteUri(result.ToString()) normalises and
// checks a target that came from outside (a redirect's Location).
Uri ResolveReference(const Uri& base, const Uri& reference);

}  // namespace quorvanta
