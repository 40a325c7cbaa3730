#pragma once
// Messages of the Phoenix channel protocol that the change-stream client speaks, in both of its
// text forms: vsn 2.0.0 (the client's default) sends [join_ref, ref, topic, event, payload]
// arrays; vsn 1.0.0 sends {"join_ref", "ref", "topic", "event", "payload"} objects. Refs are
// strings or null and are echoed exactly as they came.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace localbase::realtime {

enum class ProtocolVersion { v1, v2 };

// The `vsn` query parameter of the socket's URL; nothing for a version this server does not speak.
[[nodiscard]] std::optional<ProtocolVersion> protocol_version(std::string_view vsn);

struct PhoenixMessage {
  nlohmann::json join_ref;  // string or null
  nlohmann::json ref;       // string or null
  std::string topic;
  std::string event;
  nlohmann::json payload;
};

// Throws std::invalid_argument saying what is wrong with the frame.
[[nodiscard]] PhoenixMessage decode_message(std::string_view text, ProtocolVersion version);

// The frame for a message whose payload is already JSON text, so a large payload (a row with
// screenshots) is serialised once and not again per subscriber.
[[nodiscard]] std::string encode_message(const nlohmann::json& join_ref, const nlohmann::json& ref,
                                         std::string_view topic, std::string_view event, std::string_view payload_json,
                                         ProtocolVersion version);

}  // namespace localbase::realtime
