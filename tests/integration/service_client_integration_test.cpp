// The service client over the platform's HTTP backend (libcurl on Linux, WinHTTP on Windows,
// under Wine in the tests) against the stand-in service on 127.0.0.1. A ctest fixture starts
// the stand-in with tests/data/stand_in_integration.json and names its state folder in
// QUORVANTA_STAND_IN_STATE: the ports, and a JSON line per request it received.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "platform/environment.hpp"
#include "platform/http_transport.hpp"
#include "setup/logger.hpp"
#include "setup/service_client.hpp"
#include "support/fake_environment.hpp"
#include "support/scripted_console.hpp"

namespace quorvanta {
namespace {

using testing::FakeEnvironment;

using namespace std::chrono_literals;

// The unreachable-service test also searches the log for this text, so it has to be distinctive
// enough not to turn up there by chance.
constexpr const char* kKey = "sk-integration-5150";

struct RecordedRequest {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;

    // Gives the first header whose name matches without regard to ASCII case, or nothing, so a
    // test can compare with std::nullopt to prove a header absent. The sizes are compared first
    // because std::equal gets only the start of name and would otherwise read past its end.
    std::optional<std::string> Header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return value;
            }
        }
        return std::nullopt;
    }
};

// Without the variable the path is empty, and the state files are then looked for in the current
// folder.
std::filesystem::path StateFolder() {
    const char* state = std::getenv("QUORVANTA_STAND_IN_STATE");
    return state ? std::filesystem::path(state) : std::filesystem::path();
}

std::optional<std::string> ReadStateFile(const std::string& name) {
    std::ifstream in(StateFolder() / name);
    std::string text;
    if (!in || !std::getline(in, text)) {
        return std::nullopt;
    }
    return text;
}

// Every request the stand-in recorded, in arrival order.
std::vector<RecordedRequest> RecordedRequests() {
    std::vector<RecordedRequest> found;
    std::ifstream in(StateFolder() / "records.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        rapidjson::Document record;
        record.Parse(line.c_str());
        // A line that does not parse is left out, because the accessors below need a document of
        // the expected shape.
        if (record.HasParseError()) {
            continue;
        }
        RecordedRequest request{record["path"].GetString(), {}};
        for (const auto& header : record["headers"].GetArray()) {
            request.headers.emplace_back(header[0].GetString(), header[1].GetString());
        }
        found.push_back(std::move(request));
    }
    return found;
}

std::vector<RecordedRequest> RequestsTo(const std::string& path) {
    std::vector<RecordedRequest> found;
    for (auto& request : RecordedRequests()) {
        if (request.path == path)
            found.push_back(std::move(request));
    }
    return found;
}

// The recorded requests whose Host header is host, whatever their target.
std::vector<RecordedRequest> RequestsForHost(const std::string& host) {
    std::vector<RecordedRequest> found;
    for (auto& request : RecordedRequests()) {
        if (request.Header("Host") == host)
            found.push_back(std::move(request));
    }
    return found;
}

// Host and Authorization, and no other header of the program's own.
void ExpectHostAndAuthorizationOnly(const RecordedRequest& request) {
    EXPECT_TRUE(request.Header("Host"));
    EXPECT_EQ(request.Header("Authorization"), std::string("Bearer ") + kKey);
    for (const auto& [name, value] : request.headers) {
#ifdef _WIN32
        // WinHTTP insists on announcing its persistent connection.
        const bool winHttpsOwn = name == "Connection" && value == "Keep-Alive";
#else
        const bool winHttpsOwn = false;
#endif
        EXPECT_TRUE(name == "Host" || name == "Authorization" || winHttpsOwn)
            << name << ": " << value;
    }
}

class ServiceClientIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto port = ReadStateFile("port");
        // A fatal failure here keeps the test body from running, so the bodies can rely on base_
        // being set.
        ASSERT_TRUE(port) << "the stand-in service is not running (QUORVANTA_STAND_IN_STATE="
                          << StateFolder().string() << ")";
        base_ = "http://127.0.0.1:" + *port;
        // The clock handed to the logger returns the same default time on every call, which keeps
        // the log text independent of when the test runs.
        Log::SetLogger(std::make_unique<Logger>(console_, false, [] { return LocalTimeOfDay{}; }));
    }
    // The logger writes to console_, a member of this fixture, so it is closed before the fixture
    // is destroyed. This also runs after LogOutput has closed the log already.
    void TearDown() override { Log::CloseAndFlush(); }

    // Each call creates a new transport, so two clients share no cookies. Tests that change env_
    // do so before they call this.
    std::unique_ptr<ServiceClient> Client(const std::string& endpoint,
                                          std::chrono::milliseconds timeout = 30s,
                                          const std::string& key = kKey) {
        return CreateServiceClient(endpoint, key, CreateSystemHttpTransport(), timeout, env_);
    }

    // Closes the log before reading, so that nothing is still pending. A test that wants to
    // capture more log text afterwards must install a new logger first.
    std::string LogOutput() {
        Log::CloseAndFlush();
        return console_.Output;
    }

    std::string base_;
    FakeEnvironment env_;
    testing::ScriptedConsole console_;
};

// The cases sit on the edges of the accepted range: 299 is still a success and 300 is not. An
// accepted key logs nothing, a refused one logs its status.
TEST_F(ServiceClientIntegrationTest, KeyCheckStatuses) {
    const std::pair<int, bool> cases[] = {{200, true},  {204, true},  {299, true},
                                          {300, false}, {401, false}, {500, false}};
    for (auto [status, accepted] : cases) {
        // LogOutput closed the logger in the previous round, and its text would still be in the
        // console, so each status starts with an empty output and a new logger.
        console_.Output.clear();
        Log::SetLogger(std::make_unique<Logger>(console_, false, [] { return LocalTimeOfDay{}; }));
        std::string prefix = "/s" + std::to_string(status);
        auto before = RequestsTo(prefix + "/v1/check").size();
        EXPECT_EQ(Client(base_ + prefix)->ValidateKeyAsync(), accepted) << status;
        std::string log = LogOutput();
        if (accepted) {
            EXPECT_EQ(log, "") << status;
        } else {
            EXPECT_NE(log.find("Quorvanta key validation failed with HTTP " +
                               std::to_string(status) + "."),
                      std::string::npos)
                << log;
        }
        // Exactly one more request means that a refused check is not repeated. The count is
        // relative because other tests use /s200 and /s204 too.
        EXPECT_EQ(RequestsTo(prefix + "/v1/check").size(), before + 1) << status;
    }
}

TEST_F(ServiceClientIntegrationTest, SendsHostAndAuthorizationOnly) {
    // The production factory: the system backend, 100 seconds, the process environment.
    EXPECT_TRUE(CreateServiceClient(base_ + "/s200", kKey)->ValidateKeyAsync()) << LogOutput();
    auto requests = RequestsTo("/s200/v1/check");
    ASSERT_FALSE(requests.empty());
    const auto& request = requests.back();
    EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + *ReadStateFile("port"));
    ExpectHostAndAuthorizationOnly(request);
}

TEST_F(ServiceClientIntegrationTest, KeyWithBlanksGoesUnchanged) {
    EXPECT_TRUE(Client(base_ + "/s204", 30s, " sk with blanks ")->ValidateKeyAsync());
    auto requests = RequestsTo("/s204/v1/check");
    ASSERT_FALSE(requests.empty());
    // Of the two blanks after "Bearer" the first is the separator and the second belongs to the
    // key; the blank at the end must survive as well.
    EXPECT_EQ(requests.back().Header("Authorization"), "Bearer  sk with blanks ");
}

TEST_F(ServiceClientIntegrationTest, RedirectTargetNeverSeesTheKey) {
    auto before = RequestsTo("/target/v1/check").size();
    EXPECT_TRUE(Client(base_ + "/redirect")->ValidateKeyAsync()) << LogOutput();
    auto first = RequestsTo("/redirect/v1/check");
    auto second = RequestsTo("/target/v1/check");
    ASSERT_FALSE(first.empty());
    // The one new record shows that the redirect was followed, so the missing Authorization header
    // below cannot come from a request that was never made.
    ASSERT_EQ(second.size(), before + 1);
    EXPECT_EQ(first.back().Header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(second.back().Header("Authorization"), std::nullopt);
}

TEST_F(ServiceClientIntegrationTest, CookieOfTheCheckGoesWithTheModelRequest) {
    // Both calls must go through this one client, since the cookie from the first answer is kept
    // with it.
    auto client = Client(base_ + "/cookie");
    EXPECT_TRUE(client->ValidateKeyAsync());
    ModelList models = client->GetModelsAsync();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0]->Id, "m-one");
    EXPECT_EQ(models[1]->Id, "m-two");
    auto check = RequestsTo("/cookie/v1/check");
    auto list = RequestsTo("/cookie/v1/models");
    ASSERT_FALSE(check.empty());
    ASSERT_FALSE(list.empty());
    // A new client starts without cookies.
    EXPECT_EQ(check.back().Header("Cookie"), std::nullopt);
    EXPECT_EQ(list.back().Header("Cookie"), "session=c00k1e");
}

TEST_F(ServiceClientIntegrationTest, UnreachableServiceIsLoggedAndRejected) {
    auto closedPort = ReadStateFile("closed_port");
    ASSERT_TRUE(closedPort);
    // A failed connection is reported as false and logged, unlike a time-out, which
    // ValidateKeyAsync lets through as an exception.
    EXPECT_FALSE(Client("http://127.0.0.1:" + *closedPort)->ValidateKeyAsync());
    std::string log = LogOutput();
    EXPECT_NE(log.find("Could not reach the Quorvanta endpoint."), std::string::npos) << log;
    EXPECT_NE(log.find("RequestFailure: "), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

TEST_F(ServiceClientIntegrationTest, KeyOutsideAsciiNeverLeaves) {
    EXPECT_FALSE(Client(base_ + "/ascii", 30s, "sk-caf\xC3\xA9")->ValidateKeyAsync());
    EXPECT_NE(LogOutput().find("Request headers must contain only ASCII characters."),
              std::string::npos);
    // No count from before is needed: no test may ever get a request through to this path.
    EXPECT_TRUE(RequestsTo("/ascii/v1/check").empty());
}

TEST_F(ServiceClientIntegrationTest, SilentServiceEndsInTheTimeOut) {
    // A limit that is not a whole number of seconds also checks the fraction in the message, where
    // 1500 ms reads as 1.5 seconds.
    auto client = Client(base_ + "/never", 1500ms);
    try {
        client->ValidateKeyAsync();
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutFailure& failure) {
        EXPECT_STREQ(failure.what(),
                     "The request was cancelled because the client's time-out of 1.5 seconds "
                     "elapsed.");
    }
    EXPECT_EQ(LogOutput(), "");
    // The request did arrive, so the time ran out while waiting for the answer and not while
    // connecting.
    EXPECT_FALSE(RequestsTo("/never/v1/check").empty());
}

TEST_F(ServiceClientIntegrationTest, SlowAnswerEndsInTheTimeOut) {
    // A head line or a body byte every half second, for ten seconds: the deadline bounds the
    // whole exchange, not each wait for data, and a redirect does not start it afresh.
    for (const char* prefix : {"/slowhead", "/slowbody", "/toslow"}) {
        auto client = Client(base_ + prefix, 2s);
        auto start = std::chrono::steady_clock::now();
        try {
            client->ValidateKeyAsync();
            ADD_FAILURE() << "no time-out for " << prefix;
        } catch (const TimeoutFailure& failure) {
            EXPECT_STREQ(failure.what(),
                         "The request was cancelled because the client's time-out of 2 seconds "
                         "elapsed.");
        }
        // Six seconds lies between the limit of two and the ten that the slow answer takes, which
        // leaves a busy machine some room and still catches a deadline that each piece of data
        // renews.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 6s) << prefix;
        EXPECT_FALSE(RequestsTo(std::string(prefix) + "/v1/check").empty()) << prefix;
    }
    // Checked once after the loop because LogOutput closes the log; the empty text covers all
    // three prefixes.
    EXPECT_EQ(LogOutput(), "");
}

TEST_F(ServiceClientIntegrationTest, SelfSignedCertificateIsRefused) {
    auto tlsPort = ReadStateFile("tls_port");
    if (!tlsPort) {
        GTEST_SKIP() << "the stand-in serves no HTTPS (no openssl command)";
    }
    EXPECT_FALSE(Client("https://127.0.0.1:" + *tlsPort + "/tls")->ValidateKeyAsync());
    EXPECT_NE(LogOutput().find("Could not reach the Quorvanta endpoint."), std::string::npos);
    // The connection is given up before any request is sent, so the key does not reach a server
    // whose certificate was refused.
    EXPECT_TRUE(RequestsTo("/tls/v1/check").empty());
}

TEST_F(ServiceClientIntegrationTest, OverlongResponseHeadIsARequestFailure) {
    EXPECT_FALSE(Client(base_ + "/bighead")->ValidateKeyAsync());
    std::string log = LogOutput();
    EXPECT_NE(log.find("Could not reach the Quorvanta endpoint."), std::string::npos) << log;
    // The number is part of the logged message, so a change to it in the client has to be made
    // here too.
    EXPECT_NE(log.find("65536"), std::string::npos) << log;
}

TEST_F(ServiceClientIntegrationTest, ProxyFromTheEnvironmentCarriesTheRequest) {
    // The stand-in acts as the proxy: it sees the absolute URL of a host that does not exist.
    env_.Variables["HTTP_PROXY"] = base_;
    const std::string target = "http://proxied.quorvanta.test/p/v1/check";
    auto before = RequestsTo(target).size();
    EXPECT_TRUE(Client("http://proxied.quorvanta.test/p")->ValidateKeyAsync()) << LogOutput();
    auto requests = RequestsTo(target);
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().Header("Host"), "proxied.quorvanta.test");
    // libcurl would add Proxy-Connection.
    ExpectHostAndAuthorizationOnly(requests.back());

    // A port where nothing listens: through the proxy the request arrives at the stand-in;
    // listed in NO_PROXY it goes there directly and is refused.
    auto closedPort = ReadStateFile("closed_port");
    ASSERT_TRUE(closedPort);
    const std::string closedHost = "127.0.0.1:" + *closedPort;
#ifdef _WIN32
    // Wine's WinHTTP sends the origin form when the proxy's host name equals the target's,
    // whatever their ports.
    const std::string closedTarget = "/p/v1/check";
#else
    const std::string closedTarget = "http://" + closedHost + "/p/v1/check";
#endif
    auto proxiedBefore = RequestsForHost(closedHost).size();
    EXPECT_FALSE(Client("http://" + closedHost + "/p")->ValidateKeyAsync());
    auto proxied = RequestsForHost(closedHost);
    ASSERT_EQ(proxied.size(), proxiedBefore + 1);
    EXPECT_EQ(proxied.back().path, closedTarget);
    EXPECT_NE(LogOutput().find("HTTP 404."), std::string::npos);

    Log::SetLogger(std::make_unique<Logger>(console_, false, [] { return LocalTimeOfDay{}; }));
    console_.Output.clear();
    env_.Variables["NO_PROXY"] = "127.0.0.1";
    EXPECT_FALSE(Client("http://" + closedHost + "/p")->ValidateKeyAsync());
    EXPECT_EQ(RequestsForHost(closedHost).size(), proxiedBefore + 1);
    EXPECT_NE(LogOutput().find("Could not reach the Quorvanta endpoint."), std::string::npos);
}

TEST_F(ServiceClientIntegrationTest, ResponseWithoutAllOfItsBodyIsARequestFailure) {
    struct Case {
        std::string prefix;
        std::string checkFailure;   // attached to the key check's log line
        std::string modelsFailure;  // the model list request's failure
    };
    std::vector<Case> cases = {
        // The connection closes after part of the body that Content-Length announced.
        {"/cut", "Transferred a partial file: transfer closed with 13 bytes remaining to read.",
         "Transferred a partial file: transfer closed with 39 bytes remaining to read."},
        // Which of two lengths holds is unknown: the connection stays open after the body.
        {"/twolengths", "Weird server reply: the Content-Length values disagree.",
         "Weird server reply: the Content-Length values disagree."},
        {"/lengthlist", "Weird server reply: the Content-Length values disagree.",
         "Weird server reply: the Content-Length values disagree."},
    };
#ifndef _WIN32
    // WinHTTP ends a chunked body at a closed connection as if its last chunk had come.
    cases.push_back({"/unchunked",
                     "Transferred a partial file: transfer closed with outstanding read data "
                     "remaining.",
                     "Transferred a partial file: transfer closed with outstanding read data "
                     "remaining."});
#endif
    for (const auto& c : cases) {
        console_.Output.clear();
        Log::SetLogger(std::make_unique<Logger>(console_, false, [] { return LocalTimeOfDay{}; }));
        EXPECT_FALSE(Client(base_ + c.prefix)->ValidateKeyAsync()) << c.prefix;
        std::string log = LogOutput();
        EXPECT_NE(log.find("Could not reach the Quorvanta endpoint."), std::string::npos) << log;
        EXPECT_NE(log.find("RequestFailure: " + c.checkFailure), std::string::npos) << log;
        try {
            Client(base_ + c.prefix)->GetModelsAsync();
            ADD_FAILURE() << "no failure for " << c.prefix;
        } catch (const RequestFailure& failure) {
            EXPECT_EQ(failure.what(), c.modelsFailure) << c.prefix;
        }
        EXPECT_FALSE(RequestsTo(c.prefix + "/v1/models").empty()) << c.prefix;
    }
}

TEST_F(ServiceClientIntegrationTest, WholeBodiesArriveInEveryFraming) {
    // In chunks, and with Content-Length values that agree.
    for (std::string prefix : {"/chunked", "/samelengths"}) {
        auto client = Client(base_ + prefix);
        EXPECT_TRUE(client->ValidateKeyAsync()) << prefix;
        ModelList models = client->GetModelsAsync();
        ASSERT_FALSE(models.empty()) << prefix;
        EXPECT_EQ(models[0]->Id, prefix == "/chunked" ? "m-chunked" : "m-same");
        EXPECT_EQ(models.size(), prefix == "/chunked" ? 2u : 1u);
    }
    // A 204 has no body, whatever its Content-Length says.
    EXPECT_TRUE(Client(base_ + "/nobody")->ValidateKeyAsync());
    EXPECT_EQ(LogOutput(), "");
}

#ifndef _WIN32
// Wine's WinHTTP puts the request's own headers into the CONNECT, the key among them; that is
// not this program's to change, so the case is shown on Linux.
TEST_F(ServiceClientIntegrationTest, TunnelRequestToTheProxyCarriesNothingButHost) {
    // The stand-in, as the HTTPS proxy, refuses the tunnel after recording its request.
    env_.Variables["HTTPS_PROXY"] = base_;
    const std::string tunnel = "tunnel.quorvanta.test:443";
    auto before = RequestsTo(tunnel).size();
    EXPECT_FALSE(Client("https://tunnel.quorvanta.test/p")->ValidateKeyAsync());
    EXPECT_NE(LogOutput().find("Could not reach the Quorvanta endpoint."), std::string::npos);
    auto requests = RequestsTo(tunnel);
    ASSERT_EQ(requests.size(), before + 1);
    ASSERT_EQ(requests.back().headers.size(), 1u);
    EXPECT_EQ(requests.back().headers[0].first, "Host");
    EXPECT_EQ(requests.back().headers[0].second, tunnel);
}
#endif

// Unlike the key check, the model list throws on a failure status. The reason phrase appears in
// parentheses when there is one, and the parentheses go when it is empty.
TEST_F(ServiceClientIntegrationTest, ModelListStatusFailures) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"/m500", "Response status code does not indicate success: 500 (Internal Server Error)."},
        {"/m404blank", "Response status code does not indicate success: 404."},
    };
#ifndef _WIN32
    // WinHTTP refuses a status line that ends right after the code as an invalid response.
    cases.push_back({"/m404", "Response status code does not indicate success: 404."});
#endif
    for (const auto& [prefix, message] : cases) {
        try {
            Client(base_ + prefix)->GetModelsAsync();
            ADD_FAILURE() << "no failure for " << prefix;
        } catch (const RequestFailure& failure) {
            // Since message is a std::string, this compares the text and not pointers.
            EXPECT_EQ(failure.what(), message);
        }
    }
}

}  // namespace
}  // namespace quorvanta
