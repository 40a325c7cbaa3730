/*
 * Exercises the HTTP server over real loopback connections, through the library's own client or
 * through raw bytes where the exact wire text matters. Client and server coroutines share one
 * io_context, so the server makes progress only while run() is pumping it, and it pauses between
 * calls. A fixture test registers its routes and middleware on the application, calls start(), and
 * only then sends requests, because the port is not known earlier. The last test builds its
 * servers by hand to look at listen() alone.
 */
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>

#include "loop.hpp"
#include "qm/net/client.hpp"
#include "qm/net/server.hpp"

namespace qm::net {
namespace {

using testing::run;

// A server on a free loopback port with a few routes, for the tests below.
class ServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    // Port 0 lets the system pick a free port, whatever the caller passed; url() reads the chosen
    // one back after listen().
    options.port = 0;
    server_ = std::make_unique<Server>(context_, options, application_);
    server_->listen();
    server_->start();
  }
  // Needs start() first, since server_ is null until then.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
  }
  ClientResponse get(std::string_view path, Headers headers = {}) {
    return run(context_, fetch({.method = "GET", .url = url(path), .headers = std::move(headers)}));
  }
  // Sends raw bytes and returns everything the server writes before closing (or the time limit).
  std::string raw_exchange(const std::string& bytes) {
    // The closure is a temporary that the coroutine refers to for its captures. It lives until the
    // end of this full expression, and run() blocks until the coroutine is done, so the references
    // stay valid.
    return run(context_, [&]() -> awaitable<std::string> {
      asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
      co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), server_->port()}, use_awaitable);
      co_await asio::async_write(socket, asio::buffer(bytes), use_awaitable);
      std::string answer;
      char chunk[4096];
      // The loop ends only when the connection does, so the bytes sent must lead the server to
      // close, by an error, a time limit or "Connection: close". redirect_error delivers the end
      // of the stream as a value; as an exception it would lose the answer gathered so far.
      for (;;) {
        boost::system::error_code error;
        const auto n = co_await socket.async_read_some(asio::buffer(chunk),
                                                       asio::redirect_error(use_awaitable, error));
        answer.append(chunk, n);
        if (error) break;
      }
      co_return answer;
    }());
  }

  // Members are destroyed in reverse order, so server_ goes before the application and the context
  // it was built with.
  asio::io_context context_;
  std::shared_ptr<Application> application_ = std::make_shared<Application>();
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, RoutesByExactPathAndMethod) {
  application_->router().add("GET", "/health", [](Request&) -> awaitable<Response> {
    co_return Response::json(200, R"({"status":"ok"})");
  });
  start();
  EXPECT_EQ(get("/health").body, R"({"status":"ok"})");
  // A trailing slash makes another path, while a query string takes no part in the match.
  EXPECT_EQ(get("/health/").status, 404);
  EXPECT_EQ(get("/health?x=1").status, 200);
  // A known path with the wrong method gives 405 and names the allowed method, unlike the 404 for
  // an unknown path.
  const auto wrong_method = run(context_, fetch({.method = "POST", .url = url("/health")}));
  EXPECT_EQ(wrong_method.status, 405);
  EXPECT_EQ(wrong_method.headers.get("Allow"), "GET");
}

TEST_F(ServerTest, MiddlewareRunsOutsideInAndSeesTheAnswerOnItsWayBack) {
  std::vector<std::string> order;
  application_->use([&](Request& request, const Next& next) -> awaitable<Response> {
    order.push_back("outer in");
    auto response = co_await next(request);
    order.push_back("outer out");
    // This runs after next() has returned, so the header lands on whatever answer came from
    // further in, a refusal included.
    response.headers.set("X-Outer", "1");
    co_return response;
  });
  application_->use([&](Request& request, const Next& next) -> awaitable<Response> {
    order.push_back("inner in");
    // Returning without calling next() ends the chain here: no later step runs, but the outer
    // middleware still gets the answer.
    if (request.path == "/refused") co_return Response::json(401, R"({"error":"no"})");
    request.context["user_id"] = "u1";
    co_return co_await next(request);
  });
  application_->router().add("GET", "/who", [&](Request& request) -> awaitable<Response> {
    order.push_back("handler");
    co_return Response::text(200, request.context.at("user_id"));
  });
  start();

  const auto who = get("/who");
  EXPECT_EQ(who.body, "u1");
  EXPECT_EQ(who.headers.get("x-outer"), "1");
  // Checked before the second request, which would append its own entries to the same vector.
  EXPECT_EQ(order, (std::vector<std::string>{"outer in", "inner in", "handler", "outer out"}));

  // No route has this path, so a 401 instead of a 404 shows that middleware runs for unmatched
  // paths as well.
  const auto refused = get("/refused");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.headers.get("X-Outer"), "1");
}

TEST_F(ServerTest, HandlerFailureBecomes500AndTheServerKeepsServing) {
  // The unreachable co_return is what makes the lambda a coroutine. Without it the exception would
  // leave the plain call instead of the awaited task.
  application_->router().add("GET", "/boom", [](Request&) -> awaitable<Response> {
    throw std::runtime_error("kaput");
    co_return Response{};
  });
  application_->router().add("GET", "/fine", [](Request&) -> awaitable<Response> { co_return Response::text(200, "ok"); });
  application_->set_server_answer_headers({{"Access-Control-Allow-Origin", "*"}});
  start();
  const auto failed = get("/boom");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(get("/fine").body, "ok");
}

TEST_F(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  application_->router().add("GET", "/a", [](Request&) -> awaitable<Response> { co_return Response::text(200, "A"); });
  start();
  // Both requests go out in one write, so the second is already waiting when the first is
  // answered. Its "Connection: close" ends the exchange, and raw_exchange need not sit out the
  // read time limit.
  const std::string two = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string answer = raw_exchange(two);
  std::size_t count = 0;
  // Each status line marks one answer; searching on from at + 1 keeps the same one from being
  // found twice.
  for (auto at = answer.find("HTTP/1.1 200"); at != std::string::npos; at = answer.find("HTTP/1.1 200", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << answer;
}

TEST_F(ServerTest, BadInputGetsAClear4xxAnswer) {
  application_->router().add("POST", "/echo", [](Request& r) -> awaitable<Response> {
    co_return Response::text(200, r.body);
  });
  application_->set_server_answer_headers({{"Access-Control-Allow-Origin", "*"}, {"X-Also", "yes"}});
  // The limits are small enough for the cases to pass them: a 4000-byte header value against 1024
  // gives 431, and a body of 1000 bytes against 64 gives 413.
  start({.header_limit = 1024, .body_limit = 64});
  struct Case {
    std::string name, bytes, status_line;
  };
  const std::vector<Case> cases = {
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400"},
      {"huge header", "GET /echo HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"huge body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'),
       "HTTP/1.1 413"},
      {"bad length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    // Every case gets a connection of its own, so one refused input cannot affect the next.
    const std::string answer = raw_exchange(c.bytes);
    EXPECT_EQ(answer.substr(0, c.status_line.size()), c.status_line) << c.name << ": " << answer;
    // The application's headers for the server's own answers, so that a page can read them too.
    EXPECT_NE(answer.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << c.name << ": " << answer;
    EXPECT_NE(answer.find("\r\nX-Also: yes\r\n"), std::string::npos) << c.name << ": " << answer;
  }
  // Five bytes fit the limit of 64, and the server still answers normally after the refused
  // inputs.
  EXPECT_EQ(run(context_, fetch({.method = "POST", .url = url("/echo"), .body = "small"})).body, "small");
}

TEST_F(ServerTest, SlowClientIsDroppedAfterTheReadTimeLimit) {
  // The short limit keeps the test quick. The empty result means the connection was closed without
  // any answer bytes.
  start({.read_timeout = std::chrono::seconds(1)});
  // Half a request line, then silence: the server must close rather than wait forever.
  EXPECT_EQ(raw_exchange("GET /a HT"), "");
}

TEST_F(ServerTest, StopClosesOpenConnections) {
  application_->router().add("GET", "/a", [](Request&) -> awaitable<Response> { co_return Response::text(200, "A"); });
  start();
  const auto answer = run(context_, [&]() -> awaitable<std::string> {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), server_->port()}, use_awaitable);
    // The connect can complete in the system's backlog before the server has accepted it. The
    // pause gives the server's coroutines a turn on the shared loop, so that stop() meets an open
    // connection.
    co_await sleep_for(std::chrono::milliseconds(50));
    server_->stop();
    char byte;
    boost::system::error_code error;
    // No request was sent, so there is no answer to read and the wait should end only through the
    // close.
    co_await socket.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(use_awaitable, error));
    co_return error ? std::string("closed") : std::string("data");
  }());
  EXPECT_EQ(answer, "closed");
  // New connections must fail too, not just the open one.
  EXPECT_THROW(get("/a"), HttpError);
}

TEST(ServerListen, PortInUseIsReportedWithTheAddress) {
  asio::io_context context;
  auto application = std::make_shared<Application>();
  Server first(context, {.port = 0}, application);
  // Listening is enough to hold the port; neither server is started, and the context never runs.
  first.listen();
  Server second(context, {.port = first.port()}, application);
  try {
    second.listen();
    FAIL() << "second bind succeeded";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("127.0.0.1:" + std::to_string(first.port())), std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace qm::net
