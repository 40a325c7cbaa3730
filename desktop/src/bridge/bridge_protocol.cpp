/*
 * Turns the page's text into a checked BridgeMessage and turns answers and events into text for
 * the page. Parsing stops with an exception at the first rule broken, and the key is tested before
 * kind, command or args are looked at. Both outgoing forms go through to_page_json.
 */
#include "bridge/bridge_protocol.hpp"

#include <stdexcept>

namespace rookwise_lib {

BridgeMessage parse_bridge_message(std::string_view text, std::string_view invoke_key) {
  nlohmann::json message;
  try {
    message = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    throw std::runtime_error(std::string("bridge message is not JSON: ") + error.what());
  }
  if (!message.is_object()) throw std::runtime_error("bridge message must be a JSON object");
  const auto key = message.find("key");
  if (key == message.end() || !key->is_string() || key->get<std::string>() != invoke_key) {
    throw std::runtime_error("bridge message refused: it does not come from the app's bridge");
  }
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) throw std::runtime_error("bridge message has no \"kind\"");
  BridgeMessage parsed;
  if (*kind == "ready") {
    parsed.kind = BridgeMessage::Kind::ready;
    return parsed;
  }
  if (*kind != "invoke") throw std::runtime_error("bridge message has unknown kind " + kind->dump());
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string() || command->get<std::string>().empty()) {
    throw std::runtime_error("invoke needs a command name");
  }
  parsed.command = command->get<std::string>();
  // Missing and null arguments both keep the default empty object, so handlers can rely on args
  // being an object.
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) throw std::runtime_error("the arguments of " + parsed.command + " must be an object");
    parsed.args = *args;
  }
  return parsed;
}

std::string to_page_json(const nlohmann::json& value) {
  // An indent of -1 keeps the output on one line; the replace handler puts U+FFFD for invalid
  // UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reply_text(const Responder::Answer& answer) {
  return to_page_json(answer.ok ? nlohmann::json{{"ok", true}, {"value", answer.value}}
                                : nlohmann::json{{"ok", false}, {"error", answer.value}});
}

// JSON text is also a JavaScript expression, so quotes in the payload arrive already escaped.
std::string event_script(std::string_view event, const nlohmann::json& payload) {
  return "window.__QUILLOMARK__.__emit(" + to_page_json({{"event", event}, {"payload", payload}}) + ");";
}

}  // namespace rookwise_lib
