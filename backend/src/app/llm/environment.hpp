#pragma once
// Settings of the model and search adapters, read from the environment at every call so that a
// changed .env or launcher environment needs no restart of anything that caches them.

#include <optional>
#include <string>
#include <string_view>

namespace taskling {

// The variable's value when it is set and not empty.
[[nodiscard]] std::optional<std::string> environment_value(const char* name);

// The base address of an outside service: the variable's value, or the real service's address
// when it is unset or empty; without trailing "/".
[[nodiscard]] std::string service_address(const char* variable, std::string_view real_address);

}  // namespace taskling
