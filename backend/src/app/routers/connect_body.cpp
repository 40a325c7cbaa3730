/*
 * Turns the text of a connect request into a ConnectBody or into a message saying what is wrong
 * with it. Each key is checked for its type before it is read, and the first fault found ends the
 * parse.
 */
#include "app/routers/connect_body.hpp"

#include <nlohmann/json.hpp>

namespace taskling {

std::variant<ConnectBody, ConnectBodyError> parse_connect_body(std::string_view body) {
  ConnectBody parsed;
  // The library treats empty input as a parse error, so a body that is blank is taken as "all
  // defaults" before it gets there.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return parsed;
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& failure) {
    return ConnectBodyError{std::string("The body is not JSON: ") + failure.what()};
  }
  if (document.is_null()) return parsed;
  if (!document.is_object()) {
    return ConnectBodyError{"The body must be a JSON object with \"profile\" and \"mode\", not " +
                            std::string(document.type_name())};
  }
  if (const auto profile = document.find("profile"); profile != document.end() && !profile->is_null()) {
    if (!profile->is_string()) {
      return ConnectBodyError{"\"profile\" must be text or null, not " + std::string(profile->type_name())};
    }
    parsed.profile = profile->get<std::string>();
  }
  // Null is accepted for "profile" but not here: {"mode": null} is not a string, so it ends in the
  // error with "not null". Leaving the key out keeps the automatic mode.
  if (const auto mode = document.find("mode"); mode != document.end()) {
    const auto known = mode->is_string() ? parse_connect_mode(mode->get<std::string>()) : std::nullopt;
    if (!known) {
      return ConnectBodyError{"\"mode\" must be \"auto\", \"attach\" or \"relaunch\", not " +
                              mode->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    }
    parsed.mode = *known;
  }
  return parsed;
}

}  // namespace taskling
