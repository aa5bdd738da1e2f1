/*
 * Drives the service client through a transport that sends nothing: it hands out scripted replies
 * and records each request it is given. The fixture shares one TransportScript between the test
 * and the transports it builds, so requests can be inspected after a client has gone. A test
 * queues replies, calls the key check or the model list, and then looks at the recorded URLs,
 * headers, deadlines and proxy choices. Log text comes from a process-wide logger that writes to
 * the fixture's console; reading it through LogOutput closes that logger, so a loop that checks it
 * repeatedly installs a new one each time.
 */
#include "setup/service_client.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/http_transport.hpp"
#include "setup/logger.hpp"
#include "support/fake_environment.hpp"
#include "support/scripted_console.hpp"

namespace quorvanta {
namespace {

using testing::FakeEnvironment;

using namespace std::chrono_literals;

constexpr const char* kKey = "sk-test-9f8e7d";

// Answers each request with the next scripted reply and keeps every request it was given.
struct TransportScript {
    // Used up in order, one for each request. A reply is a function and not a plain value, so it
    // can also throw to play a failing connection.
    std::deque<std::function<HttpResponse(const HttpRequest&)>> replies;
    // Answers once the queue is empty, any number of times, which suits endless redirects and
    // tests that do not count requests.
    std::function<HttpResponse(const HttpRequest&)> fallback;
    std::vector<HttpRequest> requests;
};

// The client takes ownership of its transport, so the test keeps no access to it. The shared
// script is what both sides can still reach.
class ScriptedTransport : public HttpTransport {
  public:
    explicit ScriptedTransport(std::shared_ptr<TransportScript> script) : script_(script) {}

    HttpResponse Get(const HttpRequest& request) override {
        // Recorded before the answer is chosen, so requests that end in a failure are counted as
        // well.
        script_->requests.push_back(request);
        if (!script_->replies.empty()) {
            // Taken out of the queue before it runs. A reply that throws would otherwise stay at
            // the front and answer the next request again.
            auto reply = std::move(script_->replies.front());
            script_->replies.pop_front();
            return reply(request);
        }
        if (script_->fallback) {
            return script_->fallback(request);
        }
        // The explicit test failure is needed because the key check turns a RequestFailure into a
        // plain false, which could hide the surplus request.
        ADD_FAILURE() << "unexpected request to " << request.Url;
        throw RequestFailure("no reply scripted");
    }

  private:
    std::shared_ptr<TransportScript> script_;
};

HttpResponse Reply(std::int32_t status, std::string reason = "",
                   std::vector<HttpHeader> headers = {}, std::string body = "") {
    return HttpResponse{status, std::move(reason), std::move(headers), std::move(body)};
}

// The lambda owns a copy of the response and returns a new copy on each call, so one answer can
// serve as the fallback for several requests.
std::function<HttpResponse(const HttpRequest&)> Answer(HttpResponse response) {
    return [response](const HttpRequest&) { return response; };
}

std::function<HttpResponse(const HttpRequest&)> RedirectTo(std::int32_t status,
                                                           std::string location) {
    return Answer(Reply(status, "Redirect", {{"Location", std::move(location)}}));
}

using testing::ScriptedConsole;

class ServiceClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The logger is global while its console belongs to this fixture. TearDown has to close it
        // before the console is destroyed.
        Log::SetLogger(std::make_unique<Logger>(console_, false, [] { return LocalTimeOfDay{}; }));
    }
    void TearDown() override { Log::CloseAndFlush(); }

    // Each call builds a new client and transport on the same script, so replies and recorded
    // requests carry over between clients within one test.
    std::unique_ptr<ServiceClient> Client(const std::string& endpoint = "https://api.test.example",
                                          const std::string& key = kKey,
                                          std::chrono::milliseconds timeout = 100s) {
        return CreateServiceClient(endpoint, key, std::make_unique<ScriptedTransport>(script_),
                                   timeout, env_);
    }

    // Closes the logger before reading, so anything logged later does not reach the console.
    // TearDown then closes it a second time.
    std::string LogOutput() {
        Log::CloseAndFlush();
        return console_.Output;
    }

    const std::vector<HttpRequest>& Requests() const { return script_->requests; }

    std::shared_ptr<TransportScript> script_ = std::make_shared<TransportScript>();
    FakeEnvironment env_;
    ScriptedConsole console_;
};

TEST_F(ServiceClientTest, RequestUrlsResolveAgainstTheBaseAddress) {
    struct Case {
        std::string endpoint;
        std::string check;
        std::string models;
    };
    // An endpoint with a path keeps it: "/api" plus "v1/check" gives "/api/v1/check". The host is
    // put into lower case.
    const Case cases[] = {
        {"https://api.test.example", "https://api.test.example/v1/check",
         "https://api.test.example/v1/models"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1/check",
         "http://127.0.0.1:8080/v1/models"},
        {"https://API.Test.example/api", "https://api.test.example/api/v1/check",
         "https://api.test.example/api/v1/models"},
        {"https://api.test.example/a/b", "https://api.test.example/a/b/v1/check",
         "https://api.test.example/a/b/v1/models"},
        // The added "/" lands in the query or fragment, so the last segment goes.
        {"https://api.test.example/api?x=1", "https://api.test.example/v1/check",
         "https://api.test.example/v1/models"},
        {"https://api.test.example/api#top", "https://api.test.example/v1/check",
         "https://api.test.example/v1/models"},
        // User information never reaches the transport, which would send it as Basic
        // credentials.
        {"http://u:p@127.0.0.1:8080", "http://127.0.0.1:8080/v1/check",
         "http://127.0.0.1:8080/v1/models"},
        {"https://user@api.test.example:8443/api", "https://api.test.example:8443/api/v1/check",
         "https://api.test.example:8443/api/v1/models"},
        {"https://u%40x:@[::1]/api", "https://[::1]/api/v1/check", "https://[::1]/api/v1/models"},
    };
    for (const auto& c : cases) {
        script_->requests.clear();
        // One reply fits both calls: the key check looks at the status only, and "{}" reads as an
        // empty model list.
        script_->fallback = Answer(Reply(200, "OK", {}, "{}"));
        auto client = Client(c.endpoint);
        EXPECT_TRUE(client->ValidateKeyAsync()) << c.endpoint;
        EXPECT_TRUE(client->GetModelsAsync().empty()) << c.endpoint;
        ASSERT_EQ(Requests().size(), 2u) << c.endpoint;
        EXPECT_EQ(Requests()[0].Url, c.check) << c.endpoint;
        EXPECT_EQ(Requests()[1].Url, c.models) << c.endpoint;
    }
}

TEST_F(ServiceClientTest, SendsTheKeyUnchangedAsTheOnlyHeader) {
    script_->fallback = Answer(Reply(200));
    EXPECT_TRUE(Client("https://api.test.example", " my key ")->ValidateKeyAsync());
    ASSERT_EQ(Requests().size(), 1u);
    ASSERT_EQ(Requests()[0].Headers.size(), 1u);
    EXPECT_EQ(Requests()[0].Headers[0].Name, "Authorization");
    // Two blanks after "Bearer": one separates the scheme from the key, the other is the key's own
    // first character. Trimming the key would break this.
    EXPECT_EQ(Requests()[0].Headers[0].Value, "Bearer  my key ");
}

TEST_F(ServiceClientTest, EndpointThatIsNoAbsoluteUrlFailsAtSetUp) {
    // These texts have no scheme, so the client cannot be built at all. The failure comes from
    // Client() itself, before there is anything to send a request with.
    for (std::string endpoint : {"", "api.test.example", "quorvanta"}) {
        try {
            Client(endpoint);
            ADD_FAILURE() << "no failure for '" << endpoint << "'";
        } catch (const AddressFailure& failure) {
            EXPECT_STREQ(failure.what(),
                         "Invalid URI: The format of the URI could not be determined.");
        }
    }
    EXPECT_TRUE(Requests().empty());
}

TEST_F(ServiceClientTest, OtherSchemesFailAtTheFirstRequestWithoutBeingCaught) {
    struct Case {
        std::string endpoint;
        std::string message;
    };
    // A drive path is an absolute address of the "file" scheme, so it passes the set-up check and
    // is refused only when a request is made.
    const Case cases[] = {
        {"ftp://files.test.example", "The 'ftp' scheme is not supported."},
        {"C:\\quorvanta", "The 'file' scheme is not supported."},
    };
    for (const auto& c : cases) {
        // The key has a character outside ASCII on purpose. That alone would be caught, logged and
        // answered with false, so the failure expected here proves that the scheme is checked
        // first.
        auto client = Client(c.endpoint, "k\xC3\xA9y");
        try {
            client->ValidateKeyAsync();
            ADD_FAILURE() << "no failure for " << c.endpoint;
        } catch (const UnsupportedSchemeFailure& failure) {
            EXPECT_EQ(failure.what(), c.message);
        }
        EXPECT_THROW(client->GetModelsAsync(), UnsupportedSchemeFailure);
    }
    EXPECT_TRUE(Requests().empty());
    EXPECT_EQ(LogOutput(), "");
}

TEST_F(ServiceClientTest, KeyCheckDecidesByTheStatusAlone) {
    struct Case {
        std::int32_t status;
        bool accepted;
    };
    // Accepted means 200 to 299. The neighbours 199 and 300 pin both ends of the range, and a 304
    // or a redirect status without a Location counts as a refusal.
    const Case cases[] = {{200, true},  {204, true},  {299, true},  {199, false}, {300, false},
                          {304, false}, {401, false}, {403, false}, {500, false}};
    for (const auto& c : cases) {
        console_.Output.clear();
        // LogOutput closed the previous row's logger, so without a new one the second refused
        // status would find an empty log.
        Log::SetLogger(std::make_unique<Logger>(console_, false, [] { return LocalTimeOfDay{}; }));
        // The body is no JSON, so a key check that tried to read it would fail even for status
        // 200.
        script_->replies.push_back(Answer(Reply(c.status, "Whatever", {}, "not json")));
        EXPECT_EQ(Client()->ValidateKeyAsync(), c.accepted) << c.status;
        std::string log = LogOutput();
        if (c.accepted) {
            EXPECT_EQ(log, "") << c.status;
        } else {
            EXPECT_NE(log.find("Quorvanta key validation failed with HTTP " +
                               std::to_string(c.status) + "."),
                      std::string::npos)
                << log;
            // A refusal is an answer from the service, so it must not be reported as a connection
            // problem.
            EXPECT_EQ(log.find("Could not reach"), std::string::npos) << log;
        }
    }
}

TEST_F(ServiceClientTest, KeyOutsideAsciiFailsBeforeAnythingIsSent) {
    // The key ends in a recognisable word, so the last check can tell whether any of it was copied
    // into the log.
    const std::string key = "sk-caf\xC3\xA9-secret";
    // The refusal arises while the headers are made, yet takes the same path as a failed
    // connection: the check returns false and the log names the failure.
    EXPECT_FALSE(Client("https://api.test.example", key)->ValidateKeyAsync());
    EXPECT_TRUE(Requests().empty());
    std::string log = LogOutput();
    EXPECT_NE(log.find("Could not reach the Quorvanta endpoint."), std::string::npos) << log;
    EXPECT_NE(log.find("RequestFailure: Request headers must contain only ASCII characters."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(ServiceClientTest, TransportFailuresOfTheKeyCheckAreLoggedAndOthersPass) {
    script_->replies.push_back(
        [](const HttpRequest&) -> HttpResponse { throw RequestFailure("Connection refused."); });
    // The key check swallows a RequestFailure only: it logs the cause and returns false.
    EXPECT_FALSE(Client()->ValidateKeyAsync());
    std::string log = LogOutput();
    EXPECT_NE(log.find("Could not reach the Quorvanta endpoint."), std::string::npos) << log;
    EXPECT_NE(log.find("Connection refused."), std::string::npos) << log;

    // A model list request failure is the caller's to report.
    script_->replies.push_back(
        [](const HttpRequest&) -> HttpResponse { throw RequestFailure("Connection reset."); });
    EXPECT_THROW(Client()->GetModelsAsync(), RequestFailure);

    script_->replies.push_back(
        [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("out of luck"); });
    // An exception of any other kind is not turned into false. Widening the catch in the key check
    // would make this fail.
    EXPECT_THROW(Client()->ValidateKeyAsync(), std::runtime_error);
}

TEST_F(ServiceClientTest, UnusableBackendPassesTheKeyCheckUnlogged) {
    const std::string message =
        "The HTTP library libcurl.so.4 could not be loaded: libcurl.so.4: cannot open shared "
        "object file: No such file or directory.";
    // A missing HTTP library is reported with another failure type than a broken connection. It
    // has to leave the key check with its message unchanged, since "Could not reach the endpoint"
    // would mislead the user.
    script_->fallback = [message](const HttpRequest&) -> HttpResponse {
        throw InvalidOperationFailure(message);
    };
    try {
        Client()->ValidateKeyAsync();
        ADD_FAILURE() << "the key check gave an answer";
    } catch (const InvalidOperationFailure& failure) {
        EXPECT_EQ(failure.what(), message);
    }
    // One request shows that the failure is not retried.
    EXPECT_EQ(Requests().size(), 1u);
    EXPECT_EQ(LogOutput(), "");
}

TEST_F(ServiceClientTest, OneDeadlineCoversTheRequestAndItsRedirects) {
    script_->replies.push_back(RedirectTo(302, "/moved"));
    script_->replies.push_back(RedirectTo(307, "https://other.test.example/again"));
    script_->replies.push_back(Answer(Reply(200)));
    // The deadline is the start of the exchange plus 250 ms. The start lies somewhere between the
    // two clock readings, which gives the lower and upper bounds checked below.
    auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(Client("https://api.test.example", kKey, 250ms)->ValidateKeyAsync());
    auto after = std::chrono::steady_clock::now();
    ASSERT_EQ(Requests().size(), 3u);
    for (const auto& request : Requests()) {
        // Equal deadlines mean that a redirect does not restart the clock. With a new one for each
        // hop, a chain of redirects could last many times the time-out.
        EXPECT_EQ(request.Deadline, Requests()[0].Deadline);
    }
    EXPECT_GE(Requests()[0].Deadline, before + 250ms);
    EXPECT_LE(Requests()[0].Deadline, after + 250ms);

    // The next exchange gets a deadline of its own.
    script_->requests.clear();
    script_->replies.push_back(Answer(Reply(200, "OK", {}, "null")));
    auto client = Client("https://api.test.example", kKey, 250ms);
    client->GetModelsAsync();
    ASSERT_EQ(Requests().size(), 1u);
    // The first exchange's deadline was at most after + 250ms, and this exchange starts later, so
    // its own deadline cannot lie below that bound.
    EXPECT_GE(Requests()[0].Deadline, after + 250ms);
}

TEST_F(ServiceClientTest, TimeOutPassesWithTheClientsTimeOutInItsMessage) {
    // Runs 0 and 1 are the key check and the model list; both have to let the time-out through.
    for (int operation = 0; operation < 2; ++operation) {
        script_->replies.push_back([](const HttpRequest&) -> HttpResponse {
            throw TimeoutFailure("Operation timed out.");
        });
        // The message is built from the client's own setting, with 1500 ms written as 1.5 seconds.
        // The transport's text is dropped.
        auto client = Client("http://127.0.0.1:9", kKey, 1500ms);
        try {
            if (operation == 0) {
                client->ValidateKeyAsync();
            } else {
                client->GetModelsAsync();
            }
            ADD_FAILURE() << "no time-out";
        } catch (const TimeoutFailure& failure) {
            EXPECT_STREQ(failure.what(),
                         "The request was cancelled because the client's time-out of 1.5 "
                         "seconds elapsed.");
        }
    }
    // The key check neither logs a time-out nor turns it into false, in contrast to a refused
    // connection.
    EXPECT_EQ(LogOutput(), "");
}

TEST_F(ServiceClientTest, RedirectsAreFollowedWithoutTheKey) {
    struct Case {
        std::string name;
        std::string endpoint;
        std::int32_t status;
        std::string location;
        std::string followedUrl;  // empty: not followed
    };
    // A relative Location is resolved against the URL that was requested, not the endpoint: from
    // "/api/v1/check", "../other?q=1" leads to "/api/other?q=1". Going from http to https is
    // allowed, but going back to http or to another scheme is not, and the redirect response is
    // then the result.
    const Case cases[] = {
        {"300", "https://a.test.example", 300, "/x", "https://a.test.example/x"},
        {"301", "https://a.test.example", 301, "/x", "https://a.test.example/x"},
        {"302 other host", "https://a.test.example", 302, "https://b.test.example/check",
         "https://b.test.example/check"},
        {"303", "https://a.test.example", 303, "/x", "https://a.test.example/x"},
        {"307", "https://a.test.example", 307, "/x", "https://a.test.example/x"},
        {"308", "https://a.test.example", 308, "/x", "https://a.test.example/x"},
        {"relative to the request URL", "https://a.test.example/api", 302, "../other?q=1",
         "https://a.test.example/api/other?q=1"},
        {"fragment is not sent", "https://a.test.example", 302, "/x#part",
         "https://a.test.example/x"},
        {"http to https", "http://a.test.example", 302, "https://a.test.example/x",
         "https://a.test.example/x"},
        {"http to http", "http://a.test.example", 302, "http://b.test.example/x",
         "http://b.test.example/x"},
        {"https to http", "https://a.test.example", 302, "http://a.test.example/x", ""},
        {"to another scheme", "http://a.test.example", 302, "ftp://a.test.example/x", ""},
        {"304 is no redirect", "https://a.test.example", 304, "/x", ""},
        {"305 is no redirect", "https://a.test.example", 305, "/x", ""},
        {"unparsable location", "https://a.test.example", 302, "http://exa mple:99999/", ""},
        // An empty Location is no Location: it would lead back to the same URL.
        {"empty location", "https://a.test.example/api", 302, "", ""},
        {"blank location", "https://a.test.example/api", 307, " \t\xC2\xA0", ""},
        {"user information in the location", "https://a.test.example", 302,
         "https://u:p@b.test.example:444/x", "https://b.test.example:444/x"},
        {"user information of the endpoint", "http://u:p@a.test.example", 302, "/x",
         "http://a.test.example/x"},
    };
    for (const auto& c : cases) {
        script_->requests.clear();
        console_.Output.clear();
        Log::SetLogger(std::make_unique<Logger>(console_, false, [] { return LocalTimeOfDay{}; }));
        script_->replies.push_back(RedirectTo(c.status, c.location));
        // Answers the second request, if there is one. A true result therefore means that the
        // redirect was followed, since the redirect status itself would count as a refusal.
        script_->fallback = Answer(Reply(200));
        bool accepted = Client(c.endpoint)->ValidateKeyAsync();
        if (c.followedUrl.empty()) {
            EXPECT_FALSE(accepted) << c.name;
            EXPECT_EQ(Requests().size(), 1u) << c.name;
            // An ignored redirect is reported under its own status, as in "HTTP 302."
            EXPECT_NE(LogOutput().find("HTTP " + std::to_string(c.status) + "."), std::string::npos)
                << c.name;
            continue;
        }
        EXPECT_TRUE(accepted) << c.name;
        ASSERT_EQ(Requests().size(), 2u) << c.name;
        EXPECT_EQ(Requests()[0].Headers.size(), 1u) << c.name;
        EXPECT_EQ(Requests()[1].Url, c.followedUrl) << c.name;
        // The first request carried the key as its only header; the redirected one carries none,
        // even when the host stays the same.
        EXPECT_TRUE(Requests()[1].Headers.empty()) << c.name;
    }
}

TEST_F(ServiceClientTest, RedirectWithoutLocationIsTheResult) {
    // The status alone does not make a redirect; without a Location there is nowhere to go, so the
    // 302 is judged like any other refusal.
    script_->replies.push_back(Answer(Reply(302, "Found")));
    EXPECT_FALSE(Client()->ValidateKeyAsync());
    EXPECT_EQ(Requests().size(), 1u);
    EXPECT_NE(LogOutput().find("HTTP 302."), std::string::npos);
}

TEST_F(ServiceClientTest, AtMostFiftyRedirectsAreFollowed) {
    // Fifty redirects and then an answer: the answer decides.
    for (int i = 0; i < 50; ++i) {
        script_->replies.push_back(RedirectTo(302, "/hop" + std::to_string(i)));
    }
    script_->replies.push_back(Answer(Reply(204)));
    EXPECT_TRUE(Client()->ValidateKeyAsync());
    // One original request plus 50 redirected ones.
    EXPECT_EQ(Requests().size(), 51u);

    // The fiftieth redirected request redirecting again: that response is the result.
    script_->requests.clear();
    // Redirects without end, so only the client's limit can stop the loop. Again 51 requests are
    // sent, and the last 301 is treated as the answer. Its reason "Redirect" comes from
    // RedirectTo.
    script_->fallback = RedirectTo(301, "/again");
    try {
        Client()->GetModelsAsync();
        ADD_FAILURE() << "no status failure";
    } catch (const RequestFailure& failure) {
        EXPECT_STREQ(failure.what(),
                     "Response status code does not indicate success: 301 (Redirect).");
    }
    EXPECT_EQ(Requests().size(), 51u);
}

TEST_F(ServiceClientTest, ModelListStatusFailures) {
    struct Case {
        std::int32_t status;
        std::string reason;
        std::string message;
    };
    // A reason that is empty or blank is left out together with its parentheses. Any other is
    // quoted as it came, so " odd  phrase " keeps its outer and inner blanks.
    const Case cases[] = {
        {500, "Internal Server Error",
         "Response status code does not indicate success: 500 (Internal Server Error)."},
        {404, "", "Response status code does not indicate success: 404."},
        {404, " \t ", "Response status code does not indicate success: 404."},
        {418, " odd  phrase ",
         "Response status code does not indicate success: 418 ( odd  phrase )."},
        {302, "Found", "Response status code does not indicate success: 302 (Found)."},
        {199, "Early", "Response status code does not indicate success: 199 (Early)."},
    };
    for (const auto& c : cases) {
        // The body is a valid empty list, so the failure can only come from the status.
        script_->replies.push_back(Answer(Reply(c.status, c.reason, {}, "{\"data\":[]}")));
        try {
            Client()->GetModelsAsync();
            ADD_FAILURE() << "no failure for " << c.status;
        } catch (const RequestFailure& failure) {
            EXPECT_EQ(failure.what(), c.message);
        }
    }
}

TEST_F(ServiceClientTest, ModelListBodies) {
    // A null document, a missing list and a null list all mean no models and are not failures.
    for (std::string body : {"null", "{}", "{\"data\":null}"}) {
        script_->replies.push_back(Answer(Reply(200, "OK", {}, body)));
        EXPECT_TRUE(Client()->GetModelsAsync().empty()) << body;
    }

    // Read byte for byte, whatever the response declares.
    script_->replies.push_back(
        Answer(Reply(200, "OK", {{"Content-Type", "application/json; charset=iso-8859-1"}},
                     "{\"data\":[{\"id\":\"b-model\",\"display_name\":\"Caf\xC3\xA9\"},{\"id\":\"a-"
                     "model\"}]}")));
    ModelList models = Client()->GetModelsAsync();
    ASSERT_EQ(models.size(), 2u);
    // The service's order is kept: "b-model" stays ahead of "a-model", so sorting the list would
    // fail here.
    EXPECT_EQ(models[0]->Id, "b-model");
    EXPECT_EQ(models[1]->Id, "a-model");

    script_->replies.push_back(Answer(Reply(200, "OK", {}, "")));
    // An empty body is not treated like "null": it is no JSON document, so reading fails although
    // the status was 200.
    EXPECT_THROW(Client()->GetModelsAsync(), ReadingFailure);
}

TEST_F(ServiceClientTest, ProxyChoiceFromTheEnvironment) {
    struct Case {
        std::string name;
        // The type, comparator included, has to match the environment's Variables, which are
        // assigned from it below.
        std::map<std::string, std::string, std::less<>> variables;
        std::string url;
        ProxyChoice::Kind mode;
        std::string proxy;
    };
    using K = ProxyChoice::Kind;
    const Case cases[] = {
        {"no variables", {}, "http://h.test.example", K::System, ""},
        {"empty variables",
         {{"HTTP_PROXY", ""}, {"ALL_PROXY", ""}},
         "http://h.test.example",
         K::System,
         ""},
        {"HTTP_PROXY for http",
         {{"HTTP_PROXY", "proxy.test.example:3128"}},
         "http://h.test.example",
         K::Url,
         "http://proxy.test.example:3128"},
        {"HTTP_PROXY not for https",
         {{"HTTP_PROXY", "http://proxy.test.example:3128"}},
         "https://h.test.example",
         K::Direct,
         ""},
        {"HTTP_PROXY under CGI",
         {{"HTTP_PROXY", "proxy.test.example:3128"}, {"GATEWAY_INTERFACE", "CGI/1.1"}},
         "http://h.test.example",
         K::System,
         ""},
        {"lower-case http_proxy under CGI",
         {{"http_proxy", "proxy.test.example:3128"}, {"GATEWAY_INTERFACE", "CGI/1.1"}},
         "http://h.test.example",
         K::System,
         ""},
        {"HTTPS_PROXY",
         {{"HTTPS_PROXY", "http://sproxy.test.example"}},
         "https://h.test.example",
         K::Url,
         "http://sproxy.test.example:80"},
        {"lower-case https_proxy",
         {{"https_proxy", "sproxy.test.example:8443"}},
         "https://h.test.example",
         K::Url,
         "http://sproxy.test.example:8443"},
        {"ALL_PROXY for both",
         {{"ALL_PROXY", "all.test.example:1080"}},
         "http://h.test.example",
         K::Url,
         "http://all.test.example:1080"},
        {"specific before ALL_PROXY",
         {{"HTTPS_PROXY", "s.test.example:1"}, {"ALL_PROXY", "all.test.example:2"}},
         "https://h.test.example",
         K::Url,
         "http://s.test.example:1"},
        {"ALL_PROXY where the specific one is missing",
         {{"HTTPS_PROXY", "s.test.example:1"}, {"ALL_PROXY", "all.test.example:2"}},
         "http://h.test.example",
         K::Url,
         "http://all.test.example:2"},
        {"NO_PROXY exact host",
         {{"ALL_PROXY", "p.test.example:1"}, {"NO_PROXY", "other.example, H.Test.Example"}},
         "http://h.test.example",
         K::Direct,
         ""},
        {"NO_PROXY domain",
         {{"ALL_PROXY", "p.test.example:1"}, {"NO_PROXY", ".test.example"}},
         "https://h.test.example",
         K::Direct,
         ""},
        {"NO_PROXY domain itself",
         {{"ALL_PROXY", "p.test.example:1"}, {"NO_PROXY", "*.test.example"}},
         "https://test.example",
         K::Direct,
         ""},
        {"NO_PROXY exact is no suffix",
         {{"ALL_PROXY", "p.test.example:1"}, {"NO_PROXY", "test.example"}},
         "https://h.test.example",
         K::Url,
         "http://p.test.example:1"},
        {"NO_PROXY suffix needs a dot",
         {{"ALL_PROXY", "p.test.example:1"}, {"NO_PROXY", ".test.example"}},
         "https://hxtest.example",
         K::Url,
         "http://p.test.example:1"},
        {"NO_PROXY star",
         {{"ALL_PROXY", "p.test.example:1"}, {"NO_PROXY", "*"}},
         "https://h.test.example",
         K::Direct,
         ""},
        {"unparsable proxy counts as unset",
         {{"HTTP_PROXY", "http://bad host:1"}},
         "http://h.test.example",
         K::System,
         ""},
    };
    for (const auto& c : cases) {
        // Replaces the whole set, so no variable of an earlier row remains, and does so before the
        // client is made.
        env_.Variables = c.variables;
        script_->requests.clear();
        script_->fallback = Answer(Reply(200));
        EXPECT_TRUE(Client(c.url)->ValidateKeyAsync()) << c.name;
        ASSERT_EQ(Requests().size(), 1u) << c.name;
        EXPECT_EQ(Requests()[0].Proxy.Mode, c.mode) << c.name;
        // For System and Direct the address has to be empty, so a proxy that was found but must
        // not be used cannot slip through.
        EXPECT_EQ(Requests()[0].Proxy.Url, c.proxy) << c.name;
    }
}

TEST_F(ServiceClientTest, ProxyIsChosenAgainForEachRedirect) {
    // NO_PROXY names just the redirect's target. Reusing the first request's choice would send the
    // second one through the proxy as well.
    env_.Variables = {{"ALL_PROXY", "p.test.example:1"}, {"NO_PROXY", "inside.test.example"}};
    script_->replies.push_back(RedirectTo(302, "https://inside.test.example/check"));
    script_->replies.push_back(Answer(Reply(200)));
    EXPECT_TRUE(Client("https://outside.test.example")->ValidateKeyAsync());
    ASSERT_EQ(Requests().size(), 2u);
    EXPECT_EQ(Requests()[0].Proxy.Mode, ProxyChoice::Kind::Url);
    EXPECT_EQ(Requests()[1].Proxy.Mode, ProxyChoice::Kind::Direct);
}

}  // namespace
}  // namespace quorvanta
