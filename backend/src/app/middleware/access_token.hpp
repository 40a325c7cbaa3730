#pragma once
// The check of a user's access token: a compact JWT signed with HMAC-SHA256 under the shared
// secret, whose header names exactly "HS256", whose "aud" is or contains "authenticated", whose
// "exp" (when present) lies in the future without leeway, and whose "sub" names the user.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace taskling {

enum class TokenFailure {
  none,
  no_secret,   // no key to verify with
  malformed,   // not three strict base64url parts, or not JSON objects, or claims of the wrong type
  algorithm,   // the header names another algorithm, or none
  signature,   // the signature does not match the key
  expired,
  audience,    // "aud" missing or without "authenticated"
  subject,     // "sub" missing or empty
};

struct TokenCheck {
  TokenFailure failure = TokenFailure::none;
  std::string user_id;  // the "sub" claim of an accepted token
  std::string reason;   // what was wrong, for the debug log

  [[nodiscard]] bool accepted() const { return failure == TokenFailure::none; }
};

// Pure: no logging, the clock passed in.
[[nodiscard]] TokenCheck check_access_token(std::string_view token, std::string_view secret,
                                            std::chrono::system_clock::time_point now);

// Strict base64url (RFC 4648 section 5) without padding: only the URL-safe alphabet, no length
// that cannot come from an encoder, no stray bits in the last character. Nothing on any fault.
[[nodiscard]] std::optional<std::string> decode_base64url(std::string_view text);

}  // namespace taskling
