#pragma once
// The backend's settings, read once from the environment at start and never changed afterwards.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace taskling {

struct Config {
  std::optional<std::string> railway_proxy_url;
  std::string host = "127.0.0.1";
  // As written in WEBSOCKET_PORT; whether it can be bound (1 to 65535, free, permitted) is found
  // out when the server binds it.
  std::int64_t port = 8765;
  std::optional<std::string> chrome_profile;
  std::optional<std::string> supabase_jwt_secret;

  // Whether the hosted model proxy can be reached at all; an empty URL counts as none.
  [[nodiscard]] bool has_llm_access() const;
};

// A setting whose text cannot be used; the message names the variable and the text.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Throws ConfigError.
[[nodiscard]] Config build_config(const EnvironmentLookup& environment);

// The value of a variable of this process's environment.
[[nodiscard]] std::optional<std::string> process_environment(std::string_view name);

// A whole number in decimal, optionally signed, surrounding blanks allowed ("  42 ", "+7", "-1").
[[nodiscard]] std::optional<std::int64_t> parse_whole_number(std::string_view text);

}  // namespace taskling
