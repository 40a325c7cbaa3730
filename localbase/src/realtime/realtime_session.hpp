#pragma once
// One client socket of the change stream: its channels and what it says on them (heartbeats,
// joins with postgres_changes bindings, leaves, access-token updates), and an ordered queue of
// frames to it. A client that stops reading is dropped once its queue grows too long, rather than
// holding every change in memory; it reconnects, rejoins and reloads, as after any drop.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_caller.hpp"
#include "qm/net/websocket.hpp"
#include "realtime/bindings.hpp"
#include "realtime/change_audience.hpp"
#include "realtime/phoenix_message.hpp"
#include "realtime/published_tables.hpp"

namespace localbase::realtime {

// What every session shares: the published tables, the audience checks, the token secret, and
// the binding ids, unique across all joins so a rejoin never reuses an id.
struct StreamContext {
  const PublishedTables& tables;
  ChangeAudience& audience;
  std::string jwt_secret;
  std::int64_t last_binding_id = 0;
};

struct Channel {
  std::string topic;  // "realtime:<name>"
  nlohmann::json join_ref;
  std::vector<Binding> bindings;
  ApiCaller caller;  // whose rules decide what reaches the channel
};

class RealtimeSession : public std::enable_shared_from_this<RealtimeSession> {
 public:
  // `api_key` is the key the socket was opened with: the identity of joins that bring no token.
  RealtimeSession(qm::net::WebSocket socket, ProtocolVersion version, std::optional<std::string> api_key,
                  StreamContext& context, qm::net::asio::any_io_executor executor);

  // One text frame from the client.
  void receive(std::string_view frame);

  [[nodiscard]] std::map<std::string, Channel>& channels() { return channels_; }
  // Closes, with a system message saying so, every channel whose token has expired.
  void close_expired_channels(std::chrono::system_clock::time_point now);
  // A postgres_changes event for the channel: the matching binding ids and the change's "data".
  void deliver(const Channel& channel, const std::vector<std::int64_t>& ids, std::string_view data_json);

 private:
  void join(const PhoenixMessage& message);
  void update_token(Channel& channel, const nlohmann::json& payload);
  void reply(const PhoenixMessage& message, std::string_view status, const nlohmann::json& response);
  void push(const nlohmann::json& join_ref, const nlohmann::json& ref, std::string_view topic, std::string_view event,
            std::string_view payload_json);
  void close_channel(const std::string& topic, const std::string& reason);
  void send(std::string frame);
  static qm::net::awaitable<void> write_queue(std::shared_ptr<RealtimeSession> self);

  qm::net::WebSocket socket_;
  ProtocolVersion version_;
  std::optional<std::string> api_key_;
  StreamContext& context_;
  qm::net::asio::any_io_executor executor_;
  std::map<std::string, Channel> channels_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool dropped_ = false;
};

}  // namespace localbase::realtime
