/*
 * Translates between frame text and PhoenixMessage. Decoding brings both protocol versions to the
 * same struct, so the version matters again only when a frame is written. Every malformed frame is
 * reported as std::invalid_argument, whether the JSON or a member's type is at fault. Encoding
 * joins text pieces instead of building a JSON tree, so the payload is copied but not parsed.
 */
#include "realtime/phoenix_message.hpp"

#include "qm/bounded_json.hpp"

namespace localbase::realtime {
namespace {

using nlohmann::json;

// The second argument only names the member in the error text. Objects, arrays, booleans and
// fractions are refused.
json checked_ref(const json& ref, const char* what) {
  if (ref.is_null() || ref.is_string()) return ref;
  // Some clients number their refs; echo them as they came.
  if (ref.is_number_integer()) return ref;
  throw std::invalid_argument(std::string("the frame's ") + what + " must be a string or null");
}

std::string text_member(const json& value, const char* what) {
  if (!value.is_string()) throw std::invalid_argument(std::string("the frame's ") + what + " must be a string");
  return value.get<std::string>();
}

}  // namespace

std::optional<ProtocolVersion> protocol_version(std::string_view vsn) {
  // An absent parameter arrives here as an empty string and counts as 1.0.0.
  if (vsn.empty() || vsn == "1.0.0") return ProtocolVersion::v1;
  if (vsn == "2.0.0") return ProtocolVersion::v2;
  return std::nullopt;
}

PhoenixMessage decode_message(std::string_view text, ProtocolVersion version) {
  json frame;
  try {
    // The parser's own error type is converted so that callers have one kind of exception to
    // handle for a bad frame.
    frame = qm::bounded_json::parse(text);
  } catch (const qm::bounded_json::ReadError& error) {
    throw std::invalid_argument(std::string("the frame cannot be read as JSON: ") + error.what());
  }
  if (version == ProtocolVersion::v2) {
    // The exact size makes the indexes 0 to 4 below valid.
    if (!frame.is_array() || frame.size() != 5) {
      throw std::invalid_argument("a vsn 2.0.0 frame must be [join_ref, ref, topic, event, payload]");
    }
    return {checked_ref(frame[0], "join_ref"), checked_ref(frame[1], "ref"), text_member(frame[2], "topic"),
            text_member(frame[3], "event"), frame[4]};
  }
  if (!frame.is_object()) throw std::invalid_argument("a vsn 1.0.0 frame must be a JSON object");
  // Absent members get defaults: null is a valid ref, but for topic or event it makes text_member
  // throw. An absent payload becomes an empty object, while an explicit null stays null.
  return {checked_ref(frame.value("join_ref", json()), "join_ref"), checked_ref(frame.value("ref", json()), "ref"),
          text_member(frame.value("topic", json()), "topic"), text_member(frame.value("event", json()), "event"),
          frame.value("payload", json::object())};
}

std::string encode_message(const json& join_ref, const json& ref, std::string_view topic, std::string_view event,
                           std::string_view payload_json, ProtocolVersion version) {
  // Dumping adds the quotes and escapes, so a topic containing a quote cannot break the frame.
  const std::string topic_json = json(topic).dump();
  const std::string event_json = json(event).dump();
  std::string frame;
  frame.reserve(payload_json.size() + topic_json.size() + event_json.size() + 96);
  if (version == ProtocolVersion::v2) {
    frame.append("[").append(join_ref.dump()).append(",").append(ref.dump()).append(",").append(topic_json);
    // The payload goes in unchecked and must already be valid JSON. With refs "1" and "2", topic t
    // and event e, the payload {} gives ["1","2","t","e",{}].
    frame.append(",").append(event_json).append(",").append(payload_json).append("]");
  } else {
    frame.append("{\"join_ref\":").append(join_ref.dump()).append(",\"ref\":").append(ref.dump());
    frame.append(",\"topic\":").append(topic_json).append(",\"event\":").append(event_json);
    frame.append(",\"payload\":").append(payload_json).append("}");
  }
  return frame;
}

}  // namespace localbase::realtime
