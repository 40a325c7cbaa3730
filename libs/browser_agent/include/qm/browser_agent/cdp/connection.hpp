#pragma once
// One WebSocket to a browser's DevTools endpoint carrying every target's traffic as flat
// sessions: a page command names its "sessionId", browser commands name none. Commands are
// matched to their answers by id and each has a time limit; events go to subscribers by method
// and session. When the socket goes (the browser quit or was killed), every command still waiting
// fails at once with ConnectionClosed, and a command sent to a session that detaches meanwhile
// fails with SessionDetached.
//
// Single-threaded: use it from the io_context it was opened on. The connection keeps itself
// alive while its socket is open; close() it when done.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qm/browser_agent/cdp/events.hpp"
#include "qm/net/asio.hpp"
#include "qm/net/websocket.hpp"

namespace qm::browser_agent::cdp {

struct ConnectionOptions {
  std::chrono::milliseconds open_timeout{10'000};     // reading json/version and the handshake
  std::chrono::milliseconds command_timeout{30'000};  // default limit of a command
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Opens the browser WebSocket named by the endpoint's "json/version". Throws CdpError.
  [[nodiscard]] static net::awaitable<std::shared_ptr<Connection>> open(std::string base_url,
                                                                        ConnectionOptions options = {});
  // Opens a known browser WebSocket URL ("ws://127.0.0.1:9222/devtools/browser/<id>").
  [[nodiscard]] static net::awaitable<std::shared_ptr<Connection>> open_websocket(std::string websocket_url,
                                                                                  ConnectionOptions options = {});

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Sends a command and waits for its result object. An empty session id addresses the browser.
  // Throws CommandError, CommandTimeout, ConnectionClosed or SessionDetached.
  [[nodiscard]] net::awaitable<Json> send(std::string method, Json params = Json::object(),
                                          std::string session_id = {},
                                          std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  Subscription subscribe(EventFilter filter, EventHandler handler) { return events_.subscribe(std::move(filter), std::move(handler)); }

  [[nodiscard]] bool is_open() const { return open_; }
  // Why the connection ended; empty while open.
  [[nodiscard]] const std::string& close_reason() const { return close_reason_; }
  [[nodiscard]] const std::string& websocket_url() const { return websocket_url_; }
  // Commands sent and not yet answered.
  [[nodiscard]] std::size_t pending_count() const { return pending_.size(); }

  // Ends the connection now: commands still waiting fail with ConnectionClosed and later sends
  // fail at once. The closing handshake finishes in the background, so a browser that no longer
  // answers cannot hold the caller up. Never throws.
  void close();

 private:
  struct Pending;
  Connection(net::asio::any_io_executor executor, net::WebSocket socket, std::string websocket_url,
             ConnectionOptions options);

  static net::awaitable<void> read_loop(std::shared_ptr<Connection> self);
  void handle_message(const std::string& text);
  void handle_answer(std::int64_t id, const Json& message);
  void handle_event(Event event);
  void fail_session(const std::string& session_id);
  void mark_closed(std::string reason);

  net::asio::any_io_executor executor_;
  net::WebSocket socket_;
  std::string websocket_url_;
  ConnectionOptions options_;
  EventRouter events_;
  std::int64_t next_id_ = 1;
  std::unordered_map<std::int64_t, Pending*> pending_;
  bool open_ = true;
  std::string close_reason_;
};

}  // namespace qm::browser_agent::cdp
