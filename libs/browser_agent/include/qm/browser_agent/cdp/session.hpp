#pragma once
// A flat DevTools session on one target (a tab, an iframe, a worker): commands and events of that
// target only, over the browser's one connection.

#include <memory>
#include <string>

#include "qm/browser_agent/cdp/connection.hpp"

namespace qm::browser_agent::cdp {

class Session {
 public:
  Session(std::shared_ptr<Connection> connection, std::string target_id, std::string session_id)
      : connection_(std::move(connection)), target_id_(std::move(target_id)), session_id_(std::move(session_id)) {}

  // Throws like Connection::send; SessionDetached once the target has gone.
  [[nodiscard]] net::awaitable<Json> send(std::string method, Json params = Json::object(),
                                          std::optional<std::chrono::milliseconds> timeout = std::nullopt) const {
    return connection_->send(std::move(method), std::move(params), session_id_, timeout);
  }
  // Events of this session only; an empty method takes every event of the session.
  Subscription subscribe(std::string method, EventHandler handler) const {
    return connection_->subscribe({std::move(method), session_id_}, std::move(handler));
  }

  [[nodiscard]] const std::string& target_id() const { return target_id_; }
  [[nodiscard]] const std::string& session_id() const { return session_id_; }
  [[nodiscard]] Connection& connection() const { return *connection_; }

 private:
  std::shared_ptr<Connection> connection_;
  std::string target_id_;
  std::string session_id_;
};

}  // namespace qm::browser_agent::cdp
