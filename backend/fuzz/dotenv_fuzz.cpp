// libFuzzer target: the .env reader must take any bytes without crashing, and every entry it
// yields must be settable as an environment variable.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/dotenv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto content = taskling::parse_dotenv(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& entry : content.entries) {
    if (entry.name.empty() || entry.name.find_first_of("=\0", 0, 2) != std::string::npos ||
        entry.value.find('\0') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
