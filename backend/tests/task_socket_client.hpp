#pragma once
// A test's client of the task socket "/ws" of a running taskling: frames as JSON, each wait bounded
// so that a missing frame fails the test instead of hanging it.

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "qm/net/websocket.hpp"
#include "qm/testing/run_loop.hpp"

namespace taskling::testing {

class TaskSocketClient {
 public:
  // Connects to ws://127.0.0.1:<port><target>, e.g. "/ws?token=...".
  TaskSocketClient(int port, const std::string& target)
      : socket_(qm::testing::run_loop(context_, qm::net::connect_websocket("ws://127.0.0.1:" + std::to_string(port) +
                                                                             target))) {}

  void send(const nlohmann::json& frame) { send_text(frame.dump()); }
  void send_text(std::string text) { qm::testing::run_loop(context_, socket_.send_text(std::move(text))); }

  // The next frame, or nothing once the server has closed the socket. Throws when nothing arrives
  // within the limit.
  std::optional<nlohmann::json> next_frame(std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto state = std::make_shared<ReadState>();
    qm::net::asio::co_spawn(
        context_,
        [socket = socket_, state]() mutable -> qm::net::awaitable<void> {
          try {
            state->message = co_await socket.read();
          } catch (const std::exception& failure) {
            state->failure = failure.what();
          }
          state->done = true;
        },
        qm::net::asio::detached);
    qm::net::asio::steady_timer timer(context_, limit);
    timer.async_wait([](const boost::system::error_code&) {});
    context_.restart();
    while (!state->done && timer.expiry() > std::chrono::steady_clock::now()) context_.run_one();
    if (!state->done) throw std::runtime_error("no frame from the task socket within the limit");
    if (!state->failure.empty()) throw std::runtime_error("reading the task socket failed: " + state->failure);
    if (!state->message) return std::nullopt;
    last_text_ = state->message->data;
    return nlohmann::json::parse(last_text_);
  }

  // The next frame, which must be there.
  nlohmann::json frame(std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto next = next_frame(limit);
    if (!next) throw std::runtime_error("the task socket was closed instead of sending a frame");
    return *next;
  }

  // The text of the last frame read, members in the order they were sent.
  [[nodiscard]] const std::string& last_text() const { return last_text_; }
  [[nodiscard]] std::optional<qm::net::CloseReason> close_reason() const { return socket_.close_reason(); }
  void close() { qm::testing::run_loop(context_, socket_.close()); }

 private:
  struct ReadState {
    std::optional<qm::net::WebSocketMessage> message;
    std::string failure;
    bool done = false;
  };

  qm::net::asio::io_context context_;
  qm::net::WebSocket socket_;
  std::string last_text_;
};

}  // namespace taskling::testing
