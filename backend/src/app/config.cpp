/*
 * Builds the settings by asking a lookup function for each variable, so they can come from
 * somewhere other than the real environment, which process_environment reads. The whole-number
 * parser also serves process ids on the command line, so the range of a number is left to its
 * callers.
 */
#include "app/config.hpp"

#include <charconv>
#include <cstdlib>

namespace taskling {

bool Config::has_llm_access() const { return railway_proxy_url.has_value() && !railway_proxy_url->empty(); }

std::optional<std::int64_t> parse_whole_number(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;  // from_chars would take "+-1"
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "80a" parses as 80 with the end
  // short of the text and is refused; a number beyond 64 bits comes back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Config build_config(const EnvironmentLookup& environment) {
  Config config;
  config.railway_proxy_url = environment("RAILWAY_PROXY_URL");
  config.host = environment("HOST").value_or(config.host);
  if (const auto port_text = environment("WEBSOCKET_PORT")) {
    const auto port = parse_whole_number(*port_text);
    if (!port) {
      throw ConfigError("WEBSOCKET_PORT must be a whole number (a TCP port such as 8765), not '" + *port_text + "'");
    }
    config.port = *port;
  }
  config.chrome_profile = environment("CHROME_PROFILE");
  config.supabase_jwt_secret = environment("SUPABASE_JWT_SECRET");
  return config;
}

}  // namespace taskling
