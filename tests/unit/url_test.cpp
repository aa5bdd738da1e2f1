#include "setup/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "support/test_support.hpp"

namespace quorvanta {
namespace {

struct ResolutionExample {
    std::string Kind;
    std::string Reference;
    std::string Target;
};

std::vector<ResolutionExample> ReadResolutionExamples() {
    std::istringstream lines(
        testing::ReadFileBytes(testing::TestDataPath("rfc3986-reference-resolution.tsv")));
    std::vector<ResolutionExample> examples;
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        auto first = line.find('\t');
        auto second = line.find('\t', first + 1);
        ResolutionExample example{line.substr(0, first), line.substr(first + 1, second - first - 1),
                                  line.substr(second + 1)};
        if (example.Reference == "\"\"")
            example.Reference.clear();
        examples.push_back(example);
    }
    return examples;
}

TEST(UriResolution, EveryExampleOfRfc3986Section54) {
    auto examples = ReadResolutionExamples();
    // 23 normal and 19 abnormal examples; fewer means the file was not read whole.
    ASSERT_EQ(examples.size(), 42u);
    const Uri base = ParseAbsoluteUri("http://a/b/c/d;p?q");
    ASSERT_EQ(base.ToString(), "http://a/b/c/d;p?q");
    for (const auto& example : examples) {
        Uri target = ResolveReference(base, ParseUriReference(example.Reference));
        EXPECT_EQ(target.ToString(), example.Target)
            << example.Kind << " reference \"" << example.Reference << "\"";
    }
}

TEST(UriResolution, ReferenceSplitKeepsEmptyAndMissingComponentsApart) {
    Uri withEmpty = ParseUriReference("//h?#");
    ASSERT_TRUE(withEmpty.Authority);
    EXPECT_EQ(*withEmpty.Authority, "h");
    ASSERT_TRUE(withEmpty.Query);
    EXPECT_EQ(*withEmpty.Query, "");
    ASSERT_TRUE(withEmpty.Fragment);
    EXPECT_EQ(*withEmpty.Fragment, "");
    EXPECT_EQ(withEmpty.ToString(), "//h?#");

    Uri bare = ParseUriReference("g");
    EXPECT_TRUE(bare.Scheme.empty());
    EXPECT_FALSE(bare.Authority);
    EXPECT_FALSE(bare.Query);
    EXPECT_FALSE(bare.Fragment);

    // A colon after a slash is no scheme delimiter, nor is one after non-scheme characters.
    EXPECT_TRUE(ParseUriReference("a/b:c").Scheme.empty());
    EXPECT_TRUE(ParseUriReference("1a:b").Scheme.empty());
    EXPECT_EQ(ParseUriReference("a+b.c-d:x").Scheme, "a+b.c-d");
}

struct EndpointCase {
    const char* Endpoint;  // trailing "/" already removed
    const char* Check;
    const char* Models;
};

TEST(UriResolution, RequestUrlsOfEndpoints) {
    const EndpointCase cases[] = {
        {"https://api.example.com", "https://api.example.com/v1/check",
         "https://api.example.com/v1/models"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/check",
         "http://127.0.0.1:8080/v1/models"},
        {"https://api.example.com/api", "https://api.example.com/api/v1/check",
         "https://api.example.com/api/v1/models"},
        {"https://api.example.com/a/b", "https://api.example.com/a/b/v1/check",
         "https://api.example.com/a/b/v1/models"},
        {"https://api.example.com/api?q", "https://api.example.com/v1/check",
         "https://api.example.com/v1/models"},
        {"https://api.example.com/api#f", "https://api.example.com/v1/check",
         "https://api.example.com/v1/models"},
        {"https://user:pw@Api.Example.COM:8443/api",
         "https://user:pw@api.example.com:8443/api/v1/check",
         "https://user:pw@api.example.com:8443/api/v1/models"},
        {"HTTPS://api.example.com:443", "https://api.example.com/v1/check",
         "https://api.example.com/v1/models"},
        {"http://[::1]:9000", "http://[::1]:9000/v1/check", "http://[::1]:9000/v1/models"},
    };
    for (const auto& c : cases) {
        const Uri base = ParseAbsoluteUri(std::string(c.Endpoint) + "/");
        Uri check = ResolveReference(base, ParseUriReference("v1/check"));
        Uri models = ResolveReference(base, ParseUriReference("v1/models"));
        EXPECT_EQ(check.ToString(), c.Check) << c.Endpoint;
        EXPECT_EQ(models.ToString(), c.Models) << c.Endpoint;
        EXPECT_FALSE(check.Query) << c.Endpoint;
        EXPECT_FALSE(check.Fragment) << c.Endpoint;
        EXPECT_EQ(check.Scheme, base.Scheme);
        EXPECT_EQ(check.Authority, base.Authority);
    }
}

TEST(UriParsing, BaseAddressOfAQueryEndpointKeepsTheAddedSlashInTheQuery) {
    Uri query = ParseAbsoluteUri("https://h/api?q/");
    EXPECT_EQ(query.Path, "/api");
    EXPECT_EQ(query.Query, "q/");
    Uri fragment = ParseAbsoluteUri("https://h/api#f/");
    EXPECT_EQ(fragment.Path, "/api");
    EXPECT_EQ(fragment.Fragment, "f/");
}

struct FailureCase {
    const char* Text;
    const char* Message;
};

TEST(UriParsing, AddressFailures) {
    const char* format = "Invalid URI: The format of the URI could not be determined.";
    const char* host = "Invalid URI: The hostname could not be parsed.";
    const char* port = "Invalid URI: Invalid port specified.";
    const FailureCase cases[] = {
        {"", format},
        {"/", format},
        {"example.com/", format},
        {"//example.com/", format},
        {"api/v1/", format},
        {"1http://example.com/", format},
        {":/", format},
        {" https://example.com/", format},
        {"http://exa mple.com/", host},
        {"http:///", host},
        {"https://", host},
        {"http://[::1/", host},
        {"http://[::1::2]/", host},
        {"http://[1:2:3:4:5:6:7:8:9]/", host},
        {"http://[::1]x/", host},
        {"http://user@/", host},
        {"http://exa%20mple.com/", host},
        {"http://bad%zzhost/", host},
        {"http://exa\tmple.com/", host},
        {"https://api.example.com /", host},
        {"http:example.com/", host},
        {"http://example.com:abc/", port},
        {"http://example.com:65536/", port},
        {"http://example.com:99999999999999999999/", port},
        {"http://example.com:-1/", port},
        {"http://example.com:80:80/", port},
        {"http://[::1]:x/", port},
    };
    for (const auto& c : cases) {
        try {
            ParseAbsoluteUri(c.Text);
            ADD_FAILURE() << "no failure for \"" << c.Text << "\"";
        } catch (const AddressFailure& failure) {
            EXPECT_STREQ(failure.what(), c.Message) << "\"" << c.Text << "\"";
        }
    }
}

struct NormalisationCase {
    const char* Text;
    const char* Normal;
};

TEST(UriParsing, Normalisation) {
    const NormalisationCase cases[] = {
        {"HTTP://Example.COM/", "http://example.com/"},
        {"http://example.com", "http://example.com/"},
        {"http://example.com?x", "http://example.com/?x"},
        {"http://example.com:80/", "http://example.com/"},
        {"https://example.com:443/", "https://example.com/"},
        {"http://example.com:443/", "http://example.com:443/"},
        {"https://example.com:80/", "https://example.com:80/"},
        {"http://example.com:/", "http://example.com/"},
        {"http://example.com:0080/", "http://example.com/"},
        {"http://example.com:08080/", "http://example.com:8080/"},
        {"http://example.com:65535/", "http://example.com:65535/"},
        {"http://example.com/a/./b/../c/", "http://example.com/a/c/"},
        {"http://example.com/../../x", "http://example.com/x"},
        {"http://example.com/a/%2E%2E/b", "http://example.com/b"},
        {"http://example.com/%7euser/%41%62", "http://example.com/~user/Ab"},
        {"http://example.com/a%2fb%3F", "http://example.com/a%2Fb%3F"},
        {"http://example.com/a b", "http://example.com/a%20b"},
        {"http://example.com/\xC3\xA9", "http://example.com/%C3%A9"},
        {"http://example.com/100%", "http://example.com/100%25"},
        {"http://example.com/%g1", "http://example.com/%25g1"},
        {"http://example.com/p?a b&c=%7e#f g", "http://example.com/p?a%20b&c=~#f%20g"},
        {"http://example.com/p?x#a#b", "http://example.com/p?x#a%23b"},
        {"http://example.com/a\"<>\\^`{|}", "http://example.com/a%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"http://Us%65r:P%41ss@Example.com/", "http://User:PAss@example.com/"},
        {"http://us er@example.com/", "http://us%20er@example.com/"},
        {"http://ex%41mple.com/", "http://example.com/"},
        {"http://[FE80::1]/", "http://[fe80::1]/"},
        {"http://[::ffff:192.0.2.1]/", "http://[::ffff:192.0.2.1]/"},
        {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
        {"http://[v7.abc:x]/", "http://[v7.abc:x]/"},
        {"http://192.0.2.1:8080/", "http://192.0.2.1:8080/"},
        {"ftp://Host/", "ftp://host/"},
        {"ftp://host:21/", "ftp://host:21/"},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        {"urn:a:b", "urn:a:b"},
        {"g:h", "g:h"},
        {"file:///C:/x/", "file:///C:/x/"},
        // Without an authority a path may not start with "//": "/." keeps it from reading
        // back as one (found by fuzzing).
        {"ab:/.//C", "ab:/.//C"},
        {"ab:/.//%", "ab:/.//%25"},
        {"ab:/a/..//b/c", "ab:/.//b/c"},
        {"ab:/..//", "ab:/.//"},
    };
    for (const auto& c : cases) {
        Uri uri = ParseAbsoluteUri(c.Text);
        EXPECT_EQ(uri.ToString(), c.Normal) << "\"" << c.Text << "\"";
        // The normal form is a fixed point: reading it back changes nothing.
        Uri again = ParseAbsoluteUri(uri.ToString());
        EXPECT_EQ(again.ToString(), c.Normal) << "\"" << c.Text << "\"";
        EXPECT_EQ(again.Authority, uri.Authority) << "\"" << c.Text << "\"";
        EXPECT_EQ(again.Path, uri.Path) << "\"" << c.Text << "\"";
    }
}

TEST(UriParsing, WindowsPathsBecomeFileUrls) {
    const NormalisationCase cases[] = {
        {"C:\\dir\\x/", "file:///C:/dir/x/"},
        {"C:/x/", "file:///C:/x/"},
        {"d:\\", "file:///d:/"},
        {"C:\\my dir/", "file:///C:/my%20dir/"},
        {"C:\\a#b?c/", "file:///C:/a%23b%3Fc/"},
        {"\\\\server\\share\\", "file://server/share/"},
        {"\\\\Server\\share\\dir/", "file://server/share/dir/"},
    };
    for (const auto& c : cases) {
        Uri uri = ParseAbsoluteUri(c.Text);
        EXPECT_EQ(uri.Scheme, "file") << c.Text;
        EXPECT_EQ(uri.ToString(), c.Normal) << c.Text;
    }
    // A scheme of two letters is no drive letter.
    EXPECT_EQ(ParseAbsoluteUri("cd:/x/").Scheme, "cd");
}

TEST(UriParsing, AuthorityParts) {
    Uri uri = ParseAbsoluteUri("https://user:pw@Host.example:8443/p?q=1#f");
    EXPECT_EQ(uri.UserInfo(), "user:pw");
    EXPECT_EQ(uri.Host(), "host.example");
    EXPECT_EQ(uri.Port(), "8443");
    EXPECT_EQ(uri.PathAndQuery(), "/p?q=1");

    Uri literal = ParseAbsoluteUri("http://[::1]/");
    EXPECT_EQ(literal.Host(), "[::1]");
    EXPECT_EQ(literal.Port(), "");
    EXPECT_EQ(literal.UserInfo(), "");
    EXPECT_EQ(literal.PathAndQuery(), "/");

    // The last "@" ends the user information; an earlier one is encoded.
    Uri at = ParseAbsoluteUri("http://a@b@host/");
    EXPECT_EQ(at.Host(), "host");
    EXPECT_EQ(at.UserInfo(), "a%40b");
}

TEST(UriResolution, RedirectLocations) {
    const Uri request = ParseAbsoluteUri("https://api.example.com/api/v1/check?x=1");
    const NormalisationCase cases[] = {
        {"/other", "https://api.example.com/other"},
        {"other", "https://api.example.com/api/v1/other"},
        {"../v2/check", "https://api.example.com/api/v2/check"},
        {"//cdn.example.com/x", "https://cdn.example.com/x"},
        {"?y=2", "https://api.example.com/api/v1/check?y=2"},
        {"http://plain.example.com/", "http://plain.example.com/"},
        {"https://b.example.com/./a/../c", "https://b.example.com/c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveReference(request, ParseUriReference(c.Text)).ToString(), c.Normal)
            << c.Text;
    }
}

TEST(UriResolution, ResolvedLocationIsNormalisedByParsingItAgain) {
    const Uri request = ParseAbsoluteUri("https://api.example.com/api/v1/check");
    const NormalisationCase cases[] = {
        {"/a b?x=\xC3\xA9", "https://api.example.com/a%20b?x=%C3%A9"},
        {"HTTPS://Other.Example.COM:443/x/../y", "https://other.example.com/y"},
        {"//cdn.example.com", "https://cdn.example.com/"},
    };
    for (const auto& c : cases) {
        Uri target = ResolveReference(request, ParseUriReference(c.Text));
        EXPECT_EQ(ParseAbsoluteUri(target.ToString()).ToString(), c.Normal) << c.Text;
    }
    EXPECT_THROW(
        ParseAbsoluteUri(ResolveReference(request, ParseUriReference("//bad host/")).ToString()),
        AddressFailure);
}

TEST(UriResolution, ResolvedPathThatStartsWithTwoSlashesStaysAPath) {
    // Dot-segment removal can leave "//" in front of a path that has no authority.
    const Uri base = ParseAbsoluteUri("ab:/a/b");
    for (const char* reference : {"..//C", "/.//C", "./..//C"}) {
        Uri target = ResolveReference(base, ParseUriReference(reference));
        ASSERT_FALSE(target.Authority) << reference;
        EXPECT_EQ(target.Path, "//C") << reference;
        EXPECT_EQ(target.ToString(), "ab:/.//C") << reference;
        Uri again = ParseAbsoluteUri(target.ToString());
        EXPECT_FALSE(again.Authority) << reference;
        EXPECT_EQ(again.Path, "//C") << reference;
    }
    // So does a relative reference, which must not become a network-path reference.
    Uri relative;
    relative.Path = "//C";
    EXPECT_EQ(relative.ToString(), "/.//C");
    EXPECT_FALSE(ParseUriReference(relative.ToString()).Authority);
}

}  // namespace
}  // namespace quorvanta
