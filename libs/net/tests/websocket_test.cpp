/*
 * Checks WebSocket traffic between the library's client and a server in the same process, both
 * running on one io_context. SetUp() starts a server with a single echo route whose special
 * messages trigger a close or a burst. The handler leaves what it saw in the fixture's fields, and
 * the tests read these after run() returns. Since the server side moves only while the loop is
 * pumped, a test may have to run the loop a little longer before looking at them.
 */
#include <gtest/gtest.h>

#include "loop.hpp"
#include "qm/net/client.hpp"
#include "qm/net/server.hpp"
#include "qm/net/websocket.hpp"

namespace qm::net {
namespace {

using testing::run;

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts upgrade requests to show that they pass through the middleware like plain ones.
    application_->use([this](Request& request, const Next& next) -> awaitable<Response> {
      if (request.websocket_upgrade) upgrades_seen_++;
      co_return co_await next(request);
    });
    // Echoes each message; "close" makes the server close with 4001.
    application_->router().add_websocket("/echo", [this](const Request& request, WebSocket socket) -> awaitable<void> {
      last_query_ = request.query;
      // An empty read means the socket has closed, which ends the loop and leads to the recording
      // of the close reason below. The "close" branch returns early and leaves client_close_
      // unset.
      while (auto message = co_await socket.read()) {
        if (message->data == "close") {
          co_await socket.close(4001, "Unauthorized");
          co_return;
        }
        if (message->data == "burst") {
          for (int i = 0; i < 100; ++i) co_await socket.send_text(std::to_string(i));
          continue;
        }
        // The answer keeps the kind of the message, text or binary, which the echo test checks
        // along with the bytes.
        message->binary ? co_await socket.send_binary(message->data) : co_await socket.send_text(message->data);
      }
      client_close_ = socket.close_reason();
    });
    server_ = std::make_unique<Server>(context_, ServerOptions{.port = 0}, application_);
    server_->listen();
    server_->start();
  }
  std::string ws_url(std::string_view path) const {
    return "ws://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
  }

  asio::io_context context_;
  std::shared_ptr<Application> application_ = std::make_shared<Application>();
  std::unique_ptr<Server> server_;
  int upgrades_seen_ = 0;
  std::string last_query_;
  std::optional<CloseReason> client_close_;
};

TEST_F(WebSocketTest, EchoesTextAndBinaryThroughTheMiddleware) {
  run(context_, [&]() -> awaitable<void> {
    auto socket = co_await connect_websocket(ws_url("/echo?token=abc"));
    co_await socket.send_text("hello");
    auto text = co_await socket.read();
    EXPECT_EQ(text->data, "hello");
    EXPECT_FALSE(text->binary);
    // The length is given because the data starts with a zero byte; as a plain C string it would
    // be empty.
    co_await socket.send_binary(std::string("\0\1\2", 3));
    auto binary = co_await socket.read();
    EXPECT_EQ(binary->data, std::string("\0\1\2", 3));
    EXPECT_TRUE(binary->binary);
    co_await socket.close(1000, "bye");
  }());
  // The first run() stops the loop as soon as the client is done, perhaps before the server's
  // handler has seen the close. This extra turn lets it finish and set client_close_.
  run(context_, sleep_for(std::chrono::milliseconds(50)));
  EXPECT_EQ(upgrades_seen_, 1);
  EXPECT_EQ(last_query_, "token=abc");
  ASSERT_TRUE(client_close_.has_value());
  EXPECT_EQ(client_close_->code, 1000);
}

TEST_F(WebSocketTest, ServerCloseCodeAndReasonReachTheClient) {
  const auto reason = run(context_, [&]() -> awaitable<std::optional<CloseReason>> {
    auto socket = co_await connect_websocket(ws_url("/echo"));
    co_await socket.send_text("close");
    // A close arrives as an empty message, not as an exception; the code and reason are then read
    // from the socket.
    auto message = co_await socket.read();
    EXPECT_FALSE(message.has_value());
    co_return socket.close_reason();
  }());
  ASSERT_TRUE(reason.has_value());
  EXPECT_EQ(reason->code, 4001);
  EXPECT_EQ(reason->reason, "Unauthorized");
}

TEST_F(WebSocketTest, ManySendsArriveInOrder) {
  const auto received = run(context_, [&]() -> awaitable<std::vector<std::string>> {
    auto socket = co_await connect_websocket(ws_url("/echo"));
    co_await socket.send_text("burst");
    std::vector<std::string> out;
    // One "burst" yields the texts "0" to "99", so the position in the vector must equal the
    // number received.
    for (int i = 0; i < 100; ++i) out.push_back((co_await socket.read())->data);
    co_return out;
  }());
  ASSERT_EQ(received.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(received[i], std::to_string(i));
}

TEST_F(WebSocketTest, ConcurrentSendersDoNotCorruptFrames) {
  const auto received = run(context_, [&]() -> awaitable<std::size_t> {
    auto socket = co_await connect_websocket(ws_url("/echo"));
    const auto executor = co_await asio::this_coro::executor;
    // At 307,200 bytes a message is large enough that sends from different coroutines are likely
    // to overlap.
    const std::string big(300 * 1024, 'p');
    for (int sender = 0; sender < 4; ++sender) {
      // The lambda is passed uncalled, so asio keeps it and its captures alive as long as the
      // coroutine runs. The copies of socket all use the one connection, whose echoes are read
      // below.
      asio::co_spawn(executor, [socket, big]() mutable -> awaitable<void> {
        for (int i = 0; i < 5; ++i) co_await socket.send_text(big);
      }, asio::detached);
    }
    std::size_t count = 0;
    // Four senders with five messages each make 20 echoes. Mixed-up data or an early close breaks
    // the loop and leaves a lower count.
    for (; count < 20; ++count) {
      auto message = co_await socket.read();
      if (!message || message->data != big) break;
    }
    co_return count;
  }());
  EXPECT_EQ(received, 20u);
}

TEST_F(WebSocketTest, StoppingTheServerEndsOpenSockets) {
  const bool ended = run(context_, [&]() -> awaitable<bool> {
    auto socket = co_await connect_websocket(ws_url("/echo"));
    // The echoed message proves that the server's handler is running before stop() is called.
    co_await socket.send_text("x");
    (void)co_await socket.read();
    server_->stop();
    // Either an empty read or an exception counts as the end; what must not happen is a read that
    // yields a message or waits forever.
    try {
      auto message = co_await socket.read();
      co_return !message.has_value();
    } catch (const std::exception&) {
      co_return true;
    }
  }());
  EXPECT_TRUE(ended);
}

TEST_F(WebSocketTest, UpgradeToAPathWithoutASocketRouteIsRefused) {
  // Only /echo takes sockets, so the handshake gets an ordinary HTTP refusal, which the client
  // throws.
  EXPECT_THROW(run(context_, [&]() -> awaitable<void> { (void)co_await connect_websocket(ws_url("/nothing")); }()),
               HttpError);
}

}  // namespace
}  // namespace qm::net
