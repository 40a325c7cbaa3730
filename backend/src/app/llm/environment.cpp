/*
 * Wraps getenv so that an empty variable counts as unset and falls back to the real service.
 */
#include "app/llm/environment.hpp"

#include <cstdlib>

namespace taskling {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Callers append paths such as "/v1/messages", so a trailing slash would double.
std::string service_address(const char* variable, std::string_view real_address) {
  std::string address = environment_value(variable).value_or(std::string(real_address));
  while (address.ends_with('/')) address.pop_back();
  return address;
}

}  // namespace taskling
