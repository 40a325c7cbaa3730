// HTTP behaviour of the running service over real sockets: authentication edge cases, malformed
// and oversized requests, slow clients, and the documentation page in a real browser.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "qm/testing/raw_http.hpp"
#include "taskling_fixture.hpp"
#include "token_factory.hpp"

namespace taskling::testing {
namespace {

using nlohmann::json;
using qm::testing::HttpReply;
using qm::testing::RawHttpConnection;
using qm::testing::http_request;

constexpr std::string_view secret = "http-test-secret";

class TasklingHttpTest : public ::testing::Test {
 protected:
  // One process serves the whole suite, so the tests share its state and must leave it usable for
  // the next one. release() hands ownership to the raw static pointer, which TearDownTestSuite
  // deletes.
  static void SetUpTestSuite() {
    taskling_ = Taskling::start_ready({{}, {{"SUPABASE_JWT_SECRET", std::string(secret)}}}).release();
  }
  static void TearDownTestSuite() {
    delete taskling_;
    taskling_ = nullptr;
  }

  static int port() { return taskling_->port(); }
  // Signed with the same secret the service was started with, which is what makes the token
  // acceptable.
  static std::string authorization() { return "Authorization: Bearer " + valid_token(secret); }

  // Sends raw bytes on a fresh connection and reads one reply.
  static HttpReply exchange(const std::string& bytes) {
    // The connection is local, so it goes away after one reply and a request that upsets the
    // server's parsing can't spill over into the next case.
    RawHttpConnection connection(port());
    connection.send(bytes);
    auto reply = connection.read_reply();
    // A missing reply becomes an exception, which GoogleTest reports as a failure of the running
    // test, so callers can use the reply without checking it.
    if (!reply) throw std::runtime_error("no reply");
    return *reply;
  }

  static Taskling* taskling_;
};

Taskling* TasklingHttpTest::taskling_ = nullptr;

struct RequestCase {
  std::string label;
  std::string method;
  std::string target;
  std::vector<std::string> headers;
  int status;
  std::string body;  // exact when not empty
};

TEST_F(TasklingHttpTest, AuthenticationOverTheWire) {
  const std::vector<RequestCase> cases = {
      {"health with a broken Authorization", "GET", "/health", {"Authorization: Bearer broken.token"}, 200,
       R"({"status":"ok","chrome_connected":false})"},
      {"health with a trailing slash", "GET", "/health/", {}, 401, R"({"error":"Missing auth token"})"},
      {"unknown path without token", "GET", "/chrome/nothing", {}, 401, R"({"error":"Missing auth token"})"},
      {"unknown path with token", "GET", "/chrome/nothing", {authorization()}, 404, R"({"detail":"Not Found"})"},
      {"query string does not change the path", "GET", "/health?x=1", {}, 200, ""},
      // A field value ends before trailing blanks (RFC 9110), so on the wire "Bearer " is "Bearer".
      {"\"Bearer \" alone", "GET", "/x", {"Authorization: Bearer "}, 401, R"({"error":"Missing auth token"})"},
      {"refusal readable cross-origin", "GET", "/x", {"Origin: http://localhost:1420"}, 401, ""},
  };
  // An empty body in a case means that only the status and content type are compared. The refusals
  // are JSON too, so the content type is checked for every case.
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.label);
    const auto reply = http_request(port(), c.method, c.target, c.headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body;
    if (!c.body.empty()) {
      EXPECT_EQ(reply->body, c.body);
    }
    EXPECT_EQ(reply->header("Content-Type"), "application/json");
  }
  // The loop above never looks at the CORS header, so the refused request is sent once more.
  // Without this header a browser would hide the 401 from the page's script.
  const auto cross_origin = http_request(port(), "GET", "/x", {"Origin: http://localhost:1420"});
  EXPECT_EQ(cross_origin->header("Access-Control-Allow-Origin"), "*");
}

// Upgrade headers are the client's to choose: they may spare only the task socket's upgrade the
// header check (the socket checks its query token itself); every other route answers as it would
// without them, token rules included.
TEST_F(TasklingHttpTest, EveryRouteKeepsItsTokenRulesWithOrWithoutUpgradeHeaders) {
  struct Route {
    std::string method;
    std::string path;
    std::string body;  // sent with every request
    bool exempt;       // served without a token
    int status;        // with a valid token and no upgrade
  };
  const std::vector<Route> routes = {
      {"GET", "/health", "", true, 200},
      {"GET", "/openapi.json", "", true, 200},
      {"GET", "/docs", "", true, 200},
      {"GET", "/chrome/status", "", false, 200},
      {"GET", "/chrome/profiles", "", false, 200},
      {"POST", "/chrome/connect", R"({"mode":"none-such"})", false, 422},  // refused before any connect
      {"POST", "/chrome/disconnect", "", false, 200},
      {"GET", "/ws", "", false, 426},
      {"GET", "/chrome/nothing", "", false, 404},
  };
  struct Token {
    std::string label;
    std::string header;  // the Authorization line, or empty
    std::string refusal;
  };
  const std::vector<Token> tokens = {
      {"no token", "", R"({"error":"Missing auth token"})"},
      {"bad token", "Authorization: Bearer not.a.token", R"({"error":"Invalid or expired token"})"},
      {"good token", authorization(), ""},
  };
  // Nine routes, three token states and two upgrade states give 54 requests, each on its own
  // connection.
  for (const Route& route : routes) {
    for (const Token& token : tokens) {
      for (const bool upgrade : {false, true}) {
        SCOPED_TRACE(route.method + " " + route.path + ", " + token.label + (upgrade ? ", upgrade headers" : ""));
        // Written by hand so that the Connection header can differ between the two variants while
        // the rest stays the same.
        std::string request = route.method + " " + route.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        request += upgrade ? "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           : "Connection: close\r\n";
        if (!token.header.empty()) request += token.header + "\r\n";
        // The length is sent even for an empty body, as 0. For the connect route it is 20, the
        // size of {"mode":"none-such"}.
        request += "Content-Length: " + std::to_string(route.body.size()) + "\r\n\r\n" + route.body;
        const HttpReply reply = exchange(request);

        // The order of the branches matters. An upgrade on /ws expects 101 whatever the
        // Authorization line says, so it must be taken out before the token rules. An exempt route
        // then expects its own status even with a bad token, and only what remains expects a
        // refusal. For example, /ws with a good token gives 426 without the upgrade and 101 with
        // it, while /ws with no token and no upgrade gives 401.
        if (upgrade && route.path == "/ws") {
          EXPECT_EQ(reply.status, 101) << "the socket takes the upgrade and checks its own query token";
        } else if (route.exempt || token.refusal.empty()) {
          EXPECT_EQ(reply.status, route.status) << reply.body;
        } else {
          EXPECT_EQ(reply.status, 401) << reply.body;
          EXPECT_EQ(reply.body, token.refusal);
        }
      }
    }
  }
}

// No token is sent, because browsers leave credentials out of a preflight; a service that demanded
// one here would block every cross-origin call that needs a preflight.
TEST_F(TasklingHttpTest, PreflightOverTheWire) {
  const auto reply = http_request(port(), "OPTIONS", "/chrome/connect",
                                  {"Origin: http://localhost:1420", "Access-Control-Request-Method: POST",
                                   "Access-Control-Request-Headers: authorization,content-type"});
  ASSERT_TRUE(reply);
  // Integer division accepts any 2xx status, so both 200 and 204 pass.
  EXPECT_EQ(reply->status / 100, 2);
  EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), "*");
  // The answer must repeat the requested header list exactly as it was sent.
  EXPECT_EQ(reply->header("Access-Control-Allow-Headers"), "authorization,content-type");
}

TEST_F(TasklingHttpTest, BadRequestsGetAClearJsonAnswer) {
  // The filler value alone is 65,536 bytes, which must be over the service's limit for the 431
  // case to hold.
  const std::string big_header = "X-Filler: " + std::string(64 * 1024, 'a') + "\r\n";
  // The oversized body announces 50,000,000 bytes but sends only one, so the 413 has to come from
  // the declared length; a server that waited for the rest would never answer. The deeply nested
  // body is 100,000 opening and 100,000 closing brackets, which matches its Content-Length of
  // 200000. It is well-formed JSON, so it is refused for something other than its syntax. The
  // token keeps the body cases from ending in a 401 instead.
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"bad header line", "GET /health HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n", 400},
      {"bad content length", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400},
      {"oversized headers", "GET /health HTTP/1.1\r\nHost: x\r\n" + big_header + "\r\n", 431},
      {"oversized body", "POST /x HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\nContent-Length: 50000000\r\n\r\n{", 413},
      {"body that is not JSON", "POST /x HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\nContent-Length: 5\r\n\r\nhello",
       422},
      {"body that is not UTF-8",
       "POST /x HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\nContent-Length: 8\r\n\r\n{\"a\":\"\xff\"}", 422},
      {"body nested a hundred thousand levels deep",
       "POST /x HTTP/1.1\r\nHost: x\r\n" + authorization() + "\r\nContent-Length: 200000\r\n\r\n" +
           std::string(100'000, '[') + std::string(100'000, ']'),
       422},
  };
  for (const auto& [label, bytes, status] : cases) {
    SCOPED_TRACE(label);
    const HttpReply reply = exchange(bytes);
    EXPECT_EQ(reply.status, status) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    // These answers carry "detail", where the token refusals carry "error". json::parse throws on
    // a body that isn't JSON, which also fails the test.
    EXPECT_TRUE(json::parse(reply.body).contains("detail")) << reply.body;
  }
  // The service is unharmed.
  EXPECT_EQ(http_request(port(), "GET", "/health")->status, 200);
}

TEST_F(TasklingHttpTest, AnswersTheHttpLayerWritesItselfAreReadableCrossOrigin) {
  const std::string origin = "Origin: http://localhost:1420\r\n";
  // The first case has no Origin line and the last one no token. The header is therefore expected
  // even when no origin was given, and 413 is expected ahead of any 401.
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"not HTTP", "HELLO THERE\r\n\r\n", 400},
      {"bad content length", "POST /x HTTP/1.1\r\nHost: x\r\n" + origin + "Content-Length: -5\r\n\r\n", 400},
      {"oversized headers",
       "GET /health HTTP/1.1\r\nHost: x\r\n" + origin + "X-Filler: " + std::string(64 * 1024, 'a') + "\r\n\r\n", 431},
      {"oversized body", "POST /x HTTP/1.1\r\nHost: x\r\n" + origin + "Content-Length: 50000000\r\n\r\n{", 413},
  };
  // An ordinary answer serves as the yardstick. It is asserted to be "*" first, so the comparison
  // in the loop can't pass merely because both headers are missing.
  const auto route = http_request(port(), "GET", "/health", {"Origin: http://localhost:1420"});
  ASSERT_TRUE(route);
  ASSERT_EQ(route->header("Access-Control-Allow-Origin"), "*");
  for (const auto& [label, bytes, status] : cases) {
    SCOPED_TRACE(label);
    const HttpReply reply = exchange(bytes);
    EXPECT_EQ(reply.status, status) << reply.body;
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), route->header("Access-Control-Allow-Origin"));
  }
}

TEST_F(TasklingHttpTest, ASlowClientDoesNotHoldOthersUp) {
  // This connection stays open with an unfinished header while the second request runs. A server
  // that handled one connection to its end before the next would leave that second request
  // waiting.
  RawHttpConnection slow(port());
  slow.send("GET /health HTTP/1.1\r\nHost: x\r\nX-Half: ");  // and nothing more for now
  const auto reply = http_request(port(), "GET", "/health");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // Completes the X-Half value, and the blank line ends the header block, so the delayed request
  // becomes a valid one and must still be answered.
  slow.send("done\r\n\r\n");
  const auto late = slow.read_reply();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 200);
}

// HTTP/1.1 connections persist unless one side says otherwise, and these requests send no
// Connection header. Each reply is read before the next request goes out, so this covers reuse of
// the connection but not pipelining.
TEST_F(TasklingHttpTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  RawHttpConnection connection(port());
  for (int i = 0; i < 3; ++i) {
    connection.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto reply = connection.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
  }
}

TEST_F(TasklingHttpTest, DocsPageRendersTheDescriptionInARealBrowser) {
  const std::filesystem::path chromium = "/usr/bin/chromium";
  if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "needs Debian's chromium";
  // Declared before the browser, so it is destroyed after it and the folder outlives the process
  // that writes there.
  qm::testing::TempDir profile;
  // --dump-dom prints the page after its scripts have run, and the virtual time budget gives those
  // scripts up to 5000 ms of simulated time to finish.
  std::vector<std::string> argv{chromium.string(), "--headless", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + profile.path().string(), "--virtual-time-budget=5000",
                                "--dump-dom", "http://127.0.0.1:" + std::to_string(port()) + "/docs"};
  if (::geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");  // Chromium refuses its sandbox as root
  qm::testing::ChildProcess browser(argv, qm::testing::Environment::current().set("HOME", profile.path().string()));
  // Output is collected only after the browser has exited, so the DOM is complete when it is
  // searched.
  ASSERT_TRUE(browser.wait_for_exit(std::chrono::seconds(60))) << browser.transcript();
  std::string dom;
  for (const std::string& line : browser.lines(qm::testing::Stream::out)) dom += line + "\n";
  // Only the script, run under the page's content security policy, puts these in the page.
  EXPECT_NE(dom.find(R"(<h1 id="title">Quillomark Rookwise</h1>)"), std::string::npos) << dom;
  EXPECT_NE(dom.find(R"(<span class="path">/health</span>)"), std::string::npos) << dom;
  EXPECT_EQ(dom.find(R"(<p class="error">)"), std::string::npos) << dom;
}

}  // namespace
}  // namespace taskling::testing
