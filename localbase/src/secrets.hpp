#pragma once
// Random values and digests for tokens that must not be guessed or stored in the clear.

#include <cstddef>
#include <string>
#include <string_view>

namespace localbase {

// `bytes` random bytes from the operating system's generator, base64url-encoded.
[[nodiscard]] std::string random_token(std::size_t bytes = 32);
// `count` random decimal digits, every value equally likely (one-time codes).
[[nodiscard]] std::string random_digits(std::size_t count);
// A random version-4 UUID in its usual text form.
[[nodiscard]] std::string random_uuid();
// SHA-256 in lower-case hex: how tokens are stored, so a copy of the database signs nobody in.
[[nodiscard]] std::string sha256_hex(std::string_view data);
// SHA-256, base64url-encoded (the PKCE "S256" code challenge).
[[nodiscard]] std::string sha256_base64url(std::string_view data);
// Compares without leaking through timing where the texts first differ.
[[nodiscard]] bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace localbase
