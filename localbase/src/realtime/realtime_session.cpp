/*
 * Turns one client's text frames into channel state and answers. receive() decodes a frame and
 * routes it by topic and event to a heartbeat answer, a join, a leave or a token change, while
 * changes enter from outside through deliver(). Everything outgoing passes through push() to
 * send(), which queues it and starts write_queue() when no writer is running, so frames leave in
 * queue order. The channel map, queue and flags have no lock, so calls and the executor's
 * coroutines must not run in parallel.
 */
#include "realtime/realtime_session.hpp"

#include "qm/log.hpp"

namespace localbase::realtime {
namespace {

using nlohmann::json;

const qm::log::Logger logger("localbase.realtime");

// Far above what a reading client ever has queued, even with a few changes that carry screenshots.
constexpr std::size_t queue_limit = 64 * 1024 * 1024;

// Needs a topic that starts with "realtime:", which join() checks before a channel is stored;
// "realtime:room1" gives "room1".
std::string channel_name(std::string_view topic) { return std::string(topic.substr(std::string_view("realtime:").size())); }

// For a check that yielded no caller; the reason is used only when expiry is not the cause.
std::string token_refusal(const CallerCheck& check) {
  return check.expired ? "Token has expired" : "Invalid JWT Token: " + check.reason;
}

}  // namespace

// The context is held by reference and joins advance its binding counter, so it must outlive the
// session.
RealtimeSession::RealtimeSession(qm::net::WebSocket socket, ProtocolVersion version, std::optional<std::string> api_key,
                                 StreamContext& context, qm::net::asio::any_io_executor executor)
    : socket_(std::move(socket)),
      version_(version),
      api_key_(std::move(api_key)),
      context_(context),
      executor_(std::move(executor)) {}

void RealtimeSession::receive(std::string_view frame) {
  PhoenixMessage message;
  try {
    message = decode_message(frame, version_);
  } catch (const std::invalid_argument& error) {
    // An undecoded frame has no ref to answer to, so it is dropped and the socket stays open.
    logger.warning("Ignoring a frame the change stream cannot read: %s", error.what());
    return;
  }
  if (message.topic == "phoenix") {
    if (message.event == "heartbeat") {
      // The client beats every 25 seconds: the natural moment to retire channels whose token ran out.
      close_expired_channels(std::chrono::system_clock::now());
      // Queued after any closing messages, so the client hears of lost channels before the
      // heartbeat's answer.
      reply(message, "ok", json::object());
    }
    return;
  }
  // Handled before the lookup below, because a first join names a topic that has no channel yet.
  if (message.event == "phx_join") return join(message);

  const auto channel = channels_.find(message.topic);
  if (channel == channels_.end()) {
    reply(message, "error", {{"reason", "unmatched topic"}});
    return;
  }
  if (message.event == "phx_leave") {
    reply(message, "ok", json::object());
    push(channel->second.join_ref, channel->second.join_ref, message.topic, "phx_close", "{}");
    // Erased last, since both messages above must be queued while the channel's join_ref still
    // exists.
    channels_.erase(channel);
  } else if (message.event == "access_token") {
    update_token(channel->second, message.payload);
  }
  // Broadcast and presence are not carried by this server; their messages are dropped.
}

// Each refusal returns before channels_ is written, so a failed rejoin leaves the earlier channel
// of that topic as it was.
void RealtimeSession::join(const PhoenixMessage& message) {
  const auto refuse = [&](const std::string& reason) { reply(message, "error", {{"reason", reason}}); };
  if (!message.topic.starts_with("realtime:")) return refuse("unmatched topic");

  const json& payload = message.payload;
  // The join's own token wins over the socket's key; an access_token that is not a string counts
  // as absent.
  std::optional<std::string> token = api_key_;
  if (payload.is_object() && payload.contains("access_token") && payload["access_token"].is_string()) {
    token = payload["access_token"].get<std::string>();
  }
  if (!token) return refuse("InvalidJWTToken: no access token and no API key");
  auto check = check_access_token(*token, context_.jwt_secret, std::chrono::system_clock::now());
  if (!check.caller) return refuse("InvalidJWTToken: " + token_refusal(check));

  std::vector<Binding> bindings;
  try {
    // Ids taken by a join that is refused later are not given back, which leaves gaps but no
    // duplicates.
    bindings = read_bindings(payload, [this] { return ++context_.last_binding_id; });
  } catch (const BindingError& error) {
    return refuse(std::string("RealtimeDisabledForConfiguration: ") + error.what());
  }
  json echoes = json::array();
  for (const auto& binding : bindings) {
    // A binding without a table, or with schema "*", names no single table to look up, so it goes
    // straight to the echoes.
    if (binding.table && binding.schema != "*") {
      const auto* table = context_.tables.find(binding.schema, *binding.table);
      if (!table) {
        return refuse("RealtimeDisabledForConfiguration: Unable to subscribe to changes with given parameters: " +
                      binding.schema + "." + *binding.table + " is not a published table");
      }
      if (const auto fault = context_.audience.filter_fault(*table, binding.conditions)) {
        return refuse("RealtimeDisabledForConfiguration: Error parsing `filter` params: " + *fault);
      }
    }
    echoes.push_back(binding.echo);
  }

  // Registered before the reply goes out: a change committed after the client hears "ok" reaches it.
  // A second join of a topic replaces the first (the client rejoins after every drop).
  channels_[message.topic] =
      Channel{.topic = message.topic, .join_ref = message.join_ref, .bindings = std::move(bindings), .caller = std::move(*check.caller)};
  reply(message, "ok", {{"postgres_changes", std::move(echoes)}});
  // Asks the stored channel, because the local bindings were moved into it.
  if (!channels_[message.topic].bindings.empty()) {
    push(message.join_ref, nullptr, message.topic, "system",
         json{{"extension", "postgres_changes"},
              {"status", "ok"},
              {"message", "Subscribed to PostgreSQL"},
              {"channel", channel_name(message.topic)}}
             .dump());
  }
}

// A payload without a string token changes nothing. A token that fails the check closes the
// channel, after which the reference is dangling, hence the immediate return.
void RealtimeSession::update_token(Channel& channel, const json& payload) {
  if (!payload.is_object() || !payload.contains("access_token") || !payload["access_token"].is_string()) return;
  auto check = check_access_token(payload["access_token"].get<std::string>(), context_.jwt_secret,
                                  std::chrono::system_clock::now());
  if (!check.caller) return close_channel(channel.topic, token_refusal(check));
  channel.caller = std::move(*check.caller);
}

void RealtimeSession::close_expired_channels(std::chrono::system_clock::time_point now) {
  // Topics are copied first, because close_channel() erases from the map and would invalidate the
  // loop's iterator.
  std::vector<std::string> expired;
  for (const auto& [topic, channel] : channels_) {
    if (channel.caller.expired(now)) expired.push_back(topic);
  }
  for (const auto& topic : expired) close_channel(topic, "Token has expired");
}

// Does nothing for an unknown topic. The topic may be a reference into the channel itself, as from
// update_token(), so the erase has to stay last.
void RealtimeSession::close_channel(const std::string& topic, const std::string& reason) {
  const auto channel = channels_.find(topic);
  if (channel == channels_.end()) return;
  push(channel->second.join_ref, nullptr, topic, "system",
       json{{"extension", "system"}, {"status", "error"}, {"message", reason}, {"channel", channel_name(topic)}}.dump());
  push(channel->second.join_ref, channel->second.join_ref, topic, "phx_close", "{}");
  channels_.erase(channel);
}

// Splices data_json in as text, without parsing it again, so it must already be valid JSON: ids 3
// and 7 give {"ids":[3,7],"data":...}.
void RealtimeSession::deliver(const Channel& channel, const std::vector<std::int64_t>& ids, std::string_view data_json) {
  std::string payload = "{\"ids\":" + json(ids).dump() + ",\"data\":";
  payload.append(data_json).append("}");
  push(nullptr, nullptr, channel.topic, "postgres_changes", payload);
}

void RealtimeSession::reply(const PhoenixMessage& message, std::string_view status, const json& response) {
  push(message.join_ref, message.ref, message.topic, "phx_reply", json{{"status", status}, {"response", response}}.dump());
}

void RealtimeSession::push(const json& join_ref, const json& ref, std::string_view topic, std::string_view event,
                           std::string_view payload_json) {
  send(encode_message(join_ref, ref, topic, event, payload_json, version_));
}

// queued_bytes_ still includes the frame being written, so with 40 MiB in flight a new 30 MiB
// frame makes 70 MiB and drops the client. Once dropped, later frames are discarded.
void RealtimeSession::send(std::string frame) {
  if (dropped_) return;
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  if (queued_bytes_ > queue_limit) {
    logger.warning("Dropping a change-stream client that has %zu bytes waiting: it does not read", queued_bytes_);
    dropped_ = true;
    queue_.clear();
    qm::net::asio::co_spawn(executor_, socket_.close(1011, "too far behind"), qm::net::asio::detached);
    return;
  }
  if (!writing_) {
    // Set before the coroutine is spawned, so another send() before it first runs cannot start a
    // second writer. The shared pointer keeps the session alive while it writes.
    writing_ = true;
    qm::net::asio::co_spawn(executor_, write_queue(shared_from_this()), qm::net::asio::detached);
  }
}

// One frame at a time, so what is queued here is exactly what the client has not taken yet.
qm::net::awaitable<void> RealtimeSession::write_queue(std::shared_ptr<RealtimeSession> self) {
  while (!self->queue_.empty() && !self->dropped_) {
    std::string frame = std::move(self->queue_.front());
    // Taken off the queue before the wait, because send() may append to or clear the queue while
    // this coroutine is suspended.
    self->queue_.pop_front();
    const std::size_t size = frame.size();
    try {
      co_await self->socket_.send_text(std::move(frame));
    } catch (const std::exception& error) {
      logger.debug("A change-stream client went away while being written to: %s", error.what());
      self->dropped_ = true;
      self->queue_.clear();
    }
    self->queued_bytes_ -= size;
  }
  // Nothing suspends between the loop's last test and this line, so no frame can be queued in
  // between and left without a writer.
  self->writing_ = false;
}

}  // namespace localbase::realtime
