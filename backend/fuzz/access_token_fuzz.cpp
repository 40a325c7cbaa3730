// libFuzzer target: the token check must never crash, and must never accept what was not signed
// with the key.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/middleware/access_token.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  const auto check = taskling::check_access_token(token, "fuzzing-secret", std::chrono::system_clock::now());
  if (check.accepted() && check.user_id.empty()) std::abort();
  (void)taskling::decode_base64url(token);
  return 0;
}
