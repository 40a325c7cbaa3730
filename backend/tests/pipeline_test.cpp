// The request pipeline as the server runs it, driven through Application::handle without sockets.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/main.hpp"
#include "app/middleware/auth.hpp"
#include "qm/net/base64.hpp"
#include "log_capture.hpp"
#include "token_factory.hpp"

namespace taskling {
namespace {

namespace net = qm::net;
using nlohmann::json;

constexpr std::string_view secret = "pipeline-test-secret";

// Drives one coroutine to its end on a private io_context and returns its value, so a test can
// call asynchronous code like a plain function. T must be default constructible, because the
// completion handler receives a T even when the coroutine threw.
template <class T>
T run(net::awaitable<T> task) {
  net::asio::io_context context;
  std::optional<T> result;
  std::exception_ptr failure;
  net::asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result = std::move(value);
  });
  // Returns once the context has no work left, which is after the completion handler has set
  // failure or result. The rethrow must come before the dereference, since result stays empty on
  // failure.
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Takes the response by value so that it lives in the coroutine frame. The route lambdas are no
// coroutines themselves: they read the request at once and hand over a finished response.
net::awaitable<net::Response> answer(net::Response response) { co_return response; }

// The co_return after the throw is never reached, but it makes this function a coroutine. Without
// it the exception would leave the call itself instead of surfacing when the pipeline awaits the
// handler.
net::awaitable<net::Response> fail_in_handler() {
  throw std::runtime_error("handler failed");
  co_return net::Response{};
}

// Builds a new application for each test and adds four small routes to it. Derived fixtures choose
// the JWT secret through the constructor; the default is the secret that the tests sign their
// tokens with.
class PipelineTest : public ::testing::Test {
 protected:
  explicit PipelineTest(std::optional<std::string> jwt_secret = std::string(secret)) {
    // The secret goes into config_ before create_app runs, so the application is never built with
    // an unfinished configuration.
    config_.supabase_jwt_secret = std::move(jwt_secret);
    app_ = create_app(dependencies_);
    // Routes of later parts, standing in to show what the pipeline hands on.
    app_->router().add("GET", "/whoami", [](net::Request& request) {
      return answer(net::Response::json(200, json{{"user_id", request.context.at("user_id")}}.dump()));
    });
    app_->router().add("POST", "/echo", [](net::Request& request) {
      return answer(net::Response::json(200, request.body));
    });
    app_->router().add("GET", "/boom", [](net::Request&) { return fail_in_handler(); });
    app_->router().add_websocket("/ws", [](const net::Request&, net::WebSocket) -> net::awaitable<void> { co_return; });
  }

  // Builds the request by hand and runs it through the whole pipeline. "/ws?token=garbage" becomes
  // path "/ws" and query "token=garbage", while target keeps the full text. Without a question
  // mark, find gives npos, substr takes the whole path and the query stays empty.
  net::Response handle(std::string method, std::string path, net::Headers headers = {}, std::string body = {},
                       bool websocket_upgrade = false) {
    net::Request request;
    request.method = std::move(method);
    request.target = path;
    const auto question = path.find('?');
    request.path = path.substr(0, question);
    if (question != std::string::npos) request.query = path.substr(question + 1);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.websocket_upgrade = websocket_upgrade;
    return run(app_->handle(request));
  }

  static std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }

  // The declaration order matters: dependencies_ is initialised from the three members above it,
  // and app_ comes last so that its pointer is released before any of them is destroyed.
  Config config_;
  ChromeManager chrome_manager_{[] { return std::optional<BrowserInfo>(); }};
  RunRegistry runs_;
  Dependencies dependencies_{config_, chrome_manager_, runs_};
  std::shared_ptr<net::Application> app_;
};

struct PipelineCase {
  std::string label;
  std::string method;
  std::string path;
  net::Headers headers;
  int status;
  std::string body;  // exact; empty: not checked
};

// The 401 for an unknown path shows that authentication runs ahead of routing: without a token a
// caller cannot tell existing routes from absent ones. The same path with a valid token gets as
// far as the router and gives 404.
TEST_F(PipelineTest, AuthenticationComesBeforeRoutingAndExemptsExactPathsOnly) {
  const std::string token = testing::valid_token(secret);
  // Signed with the right secret, so its age is the one thing that can get it refused.
  const std::string expired = testing::sign_token(
      testing::hs256_header(), testing::user_claims("user-123", std::chrono::system_clock::now() - std::chrono::hours(2)),
      secret);
  // Two refusals are told apart. A header that does not start with exactly "Bearer " counts as
  // missing; once that prefix matches, whatever follows is the token, even nothing or a leading
  // blank, and a bad one is invalid.
  const std::string missing = R"({"error":"Missing auth token"})";
  const std::string invalid = R"({"error":"Invalid or expired token"})";
  const std::vector<PipelineCase> cases = {
      {"health without any header", "GET", "/health", {}, 200, R"({"status":"ok","chrome_connected":false})"},
      {"health with a broken Authorization", "GET", "/health", {{"Authorization", "Bearer ???"}}, 200, ""},
      {"openapi without token", "GET", "/openapi.json", {}, 200, ""},
      {"docs without token", "GET", "/docs", {}, 200, ""},
      {"trailing slash is not exempt", "GET", "/health/", {}, 401, missing},
      {"prefix of an exempt path is not exempt", "GET", "/docs/extra", {}, 401, missing},
      {"unknown path without token is 401, not 404", "GET", "/no/such/path", {}, 401, missing},
      {"unknown path with a valid token is 404", "GET", "/no/such/path", {{"Authorization", bearer(token)}}, 404,
       R"({"detail":"Not Found"})"},
      {"scheme in lower case", "GET", "/whoami", {{"authorization", "bearer " + token}}, 401, missing},
      {"Bearer without the blank", "GET", "/whoami", {{"Authorization", "Bearer" + token}}, 401, missing},
      {"another scheme", "GET", "/whoami", {{"Authorization", "Basic dXNlcjpwYXNz"}}, 401, missing},
      {"exactly \"Bearer \"", "GET", "/whoami", {{"Authorization", "Bearer "}}, 401, invalid},
      {"token is not trimmed", "GET", "/whoami", {{"Authorization", "Bearer  " + token}}, 401, invalid},
      {"expired token", "GET", "/whoami", {{"Authorization", bearer(expired)}}, 401, invalid},
      {"token under another key", "GET", "/whoami",
       {{"Authorization", bearer(testing::valid_token("other-secret"))}}, 401, invalid},
      {"header name in any letter case, user id handed on", "GET", "/whoami", {{"AUTHORIZATION", bearer(token)}},
       200, R"({"user_id":"user-123"})"},
      {"an OPTIONS that is no preflight needs a token", "OPTIONS", "/chrome/connect", {}, 401, missing},
      {"known path, other method", "DELETE", "/whoami", {{"Authorization", bearer(token)}}, 405, ""},
  };
  for (const PipelineCase& c : cases) {
    SCOPED_TRACE(c.label);
    const net::Response response = handle(c.method, c.path, c.headers);
    EXPECT_EQ(response.status, c.status) << response.body;
    if (!c.body.empty()) {
      EXPECT_EQ(response.body, c.body);
    }
    // Checked for every error in the table, including the 405 whose body is not compared.
    if (response.status >= 400) {
      EXPECT_EQ(response.headers.get("Content-Type").value_or(""), "application/json");
    }
  }
}

// The Origin and Access-Control-Request-Method headers make this a preflight. The same OPTIONS
// request without them is refused with 401 in the authentication table.
TEST_F(PipelineTest, PreflightNeedsNoTokenAndAllowsTheRequestedHeaders) {
  const net::Response response = handle("OPTIONS", "/chrome/connect",
                                        {{"Origin", "tauri://localhost"},
                                         {"Access-Control-Request-Method", "POST"},
                                         {"Access-Control-Request-Headers", "authorization, content-type"}});
  // Integer division accepts any success status: 200 and 204 both give 2.
  EXPECT_EQ(response.status / 100, 2);
  EXPECT_EQ(response.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(response.headers.get("Access-Control-Allow-Headers"), "authorization, content-type");
  EXPECT_NE(response.headers.get("Access-Control-Allow-Methods").value_or("").find("POST"), std::string::npos);
  // Browsers reject a credentialed answer whose allowed origin is "*", so the two headers must not
  // appear together.
  EXPECT_FALSE(response.headers.contains("Access-Control-Allow-Credentials"));
}

// The four paths cover a success, two 401 refusals and a 500. Errors need the header too, because
// a browser otherwise hides the answer from the page that asked.
TEST_F(PipelineTest, AnswersToRequestsWithAnOriginAllowAnyOrigin) {
  testing::LogCapture log;  // /boom logs its failure
  const net::Headers origin{{"Origin", "tauri://localhost"}};
  for (const std::string path : {"/health", "/whoami", "/no/such/path", "/boom"}) {
    SCOPED_TRACE(path);
    net::Headers headers = origin;
    // Without a token /boom would stop at 401 and its handler would never throw.
    if (path == "/boom") headers.set("Authorization", bearer(testing::valid_token(secret)));
    EXPECT_EQ(handle("GET", path, headers).headers.get("Access-Control-Allow-Origin"), "*");
  }
  EXPECT_FALSE(handle("GET", "/health").headers.contains("Access-Control-Allow-Origin"));
}

// The client gets a fixed text, while the exception's message goes to the log alone, once, with
// the method and path.
TEST_F(PipelineTest, AFailingHandlerAnswers500AsJson) {
  testing::LogCapture log;
  const net::Response response = handle("GET", "/boom", {{"Authorization", bearer(testing::valid_token(secret))}});
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"detail":"Internal Server Error"})");
  EXPECT_EQ(log.count_containing("ERROR: Request GET /boom failed: handler failed"), 1);
}

TEST_F(PipelineTest, BodiesMustBeJsonInUtf8) {
  const net::Headers authorized{{"Authorization", bearer(testing::valid_token(secret))}};
  // An empty body is accepted, so a POST need not carry one. In the last case 0xC3 opens a
  // two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the text is refused although its
  // JSON structure is complete.
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"JSON object", R"({"profile":"Default"})", 200},
      {"no body", "", 200},
      {"not JSON", "profile=Default", 422},
      {"JSON cut short", R"({"profile":)", 422},
      {"not UTF-8", "{\"profile\":\"\xc3\x28\"}", 422},
  };
  for (const auto& [label, body, status] : cases) {
    SCOPED_TRACE(label);
    const net::Response response = handle("POST", "/echo", authorized, body);
    EXPECT_EQ(response.status, status) << response.body;
    if (status == 422) {
      EXPECT_NE(json::parse(response.body).at("detail").get<std::string>().find("must be JSON"), std::string::npos);
    }
  }
  // Without a token the body is not even looked at.
  EXPECT_EQ(handle("POST", "/echo", {}, "not json").status, 401);
}

// A garbage token still gets 101, since the pipeline does not judge tokens on upgrades. That check
// is verify_ws_token, which the next test calls directly.
TEST_F(PipelineTest, WebSocketUpgradesPassAuthenticationUntouched) {
  EXPECT_EQ(handle("GET", "/ws?token=garbage", {}, {}, true).status, 101);
}

// Ends because the replacement holds no dot itself: "a.b.c" becomes "a%2Eb.c", then "a%2Eb%2Ec".
// This gives a token that verifies only after the query value has been percent-decoded.
std::string percent_encoded_dots(std::string token) {
  for (std::size_t at; (at = token.find('.')) != std::string::npos;) token.replace(at, 1, "%2E");
  return token;
}

// Empty values are skipped, but the first non-empty token decides: a bad one followed by a good
// one yields no user, with no second try. The key must match whole, so "tokens" does not count.
TEST_F(PipelineTest, WebSocketTokenIsTheFirstNonEmptyTokenOfTheQuery) {
  const std::string good = testing::valid_token(secret, "ws-user");
  // Carries another user id, so accepting the wrong token would show up as the wrong name.
  const std::string bad = testing::valid_token("other-secret", "intruder");
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"token=" + good, "ws-user"},
      {"a=1&token=" + good + "&b=2", "ws-user"},
      {"token=" + good + "&token=" + bad, "ws-user"},
      {"token=" + bad + "&token=" + good, std::nullopt},
      {"token=&token=" + good, "ws-user"},
      {"token=", std::nullopt},
      {"", std::nullopt},
      {"tokens=" + good, std::nullopt},
      {"token=" + percent_encoded_dots(good), "ws-user"},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    net::Request request;
    request.path = "/ws";
    request.query = query;
    request.websocket_upgrade = true;
    EXPECT_EQ(verify_ws_token(request, config_), expected);
  }
}

// Fetched without a token, as the document itself is exempt. A missing "security" entry is how it
// marks /health as open to callers without one.
TEST_F(PipelineTest, OpenApiDescribesTheRoutesAndWhichNeedAToken) {
  const json document = json::parse(handle("GET", "/openapi.json").body);
  EXPECT_EQ(document.at("info").at("title"), "Quillomark Rookwise");
  const json& health = document.at("paths").at("/health").at("get");
  EXPECT_EQ(health.at("tags"), json::array({"health"}));
  EXPECT_FALSE(health.contains("security"));
  EXPECT_TRUE(health.at("responses").contains("200"));
  EXPECT_FALSE(document.at("paths").contains("/docs")) << "the description pages are not API routes";
}

TEST_F(PipelineTest, DocsPageCarriesItsScriptInlineAdmittedByHash) {
  const net::Response page = handle("GET", "/docs");
  EXPECT_EQ(page.headers.get("Content-Type"), "text/html; charset=utf-8");
  const auto start = page.body.find("<script>");
  const auto end = page.body.find("</script>");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // 8 is the length of "<script>". With start 100 and end 150 this takes 42 characters from 108,
  // exactly the text between the tags. A browser hashes those same bytes, so one extra blank would
  // change the result.
  const std::string script = page.body.substr(start + 8, end - start - 8);
  EXPECT_NE(script.find("fetch(\"/openapi.json\")"), std::string::npos);

  // The buffer fits the largest digest OpenSSL offers; size then tells how many bytes SHA-256
  // really wrote, which is 32.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr);
  // A policy names an inline script by the Base64 of its digest, and the single quotes are part of
  // that syntax.
  const std::string hash =
      "'sha256-" + qm::net::encode_base64(std::string_view(reinterpret_cast<const char*>(digest), size)) + "'";
  const std::string policy(page.headers.get("Content-Security-Policy").value_or(""));
  EXPECT_NE(policy.find("script-src " + hash), std::string::npos) << policy;
  // Finding no "http" anywhere rules out both http and https sources.
  EXPECT_EQ(policy.find("http"), std::string::npos) << "nothing may load from the web";
}

class PipelineWithoutSecretTest : public PipelineTest {
 protected:
  PipelineWithoutSecretTest() : PipelineTest(std::nullopt) {}
};

// The token is valid under the secret the other tests use, so the refusal comes from the missing
// configuration. The client sees the ordinary invalid-token answer; the reason appears just in the
// log.
TEST_F(PipelineWithoutSecretTest, RefusesEveryTokenButKeepsHealthAnswering) {
  testing::LogCapture log;
  const net::Response refused = handle("GET", "/whoami", {{"Authorization", bearer(testing::valid_token(secret))}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"Invalid or expired token"})");
  // Counted before verify_ws_token is called below, so exactly one warning belongs to the single
  // request so far.
  EXPECT_EQ(log.count_containing("WARNING: SUPABASE_JWT_SECRET is not set"), 1);

  net::Request upgrade;
  upgrade.path = "/ws";
  upgrade.query = "token=" + testing::valid_token(secret);
  EXPECT_FALSE(verify_ws_token(upgrade, config_));
  EXPECT_EQ(handle("GET", "/health").status, 200);
}

}  // namespace
}  // namespace taskling
