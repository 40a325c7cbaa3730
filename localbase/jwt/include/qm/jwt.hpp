#pragma once
// HS256 JSON Web Tokens: signing and checking compact tokens under a shared secret. Knows nothing
// of who issues the tokens or which claims a caller needs; callers check their own claims.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::jwt {

// Base64url (RFC 4648 section 5) without padding.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);
// Strict: only the URL-safe alphabet, no length an encoder cannot produce, no stray bits in the
// last character. Nothing on any fault.
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);

// header {"alg":"HS256","typ":"JWT"}, the claims as given, an HMAC-SHA256 signature.
[[nodiscard]] std::string sign_hs256(const nlohmann::json& claims, std::string_view secret);

enum class Failure {
  none,
  malformed,  // not three base64url parts of JSON objects, or an "exp" that is not a number
  algorithm,  // the header names another algorithm, or critical extensions
  signature,  // signed with another key
  expired,    // "exp" not in the future
};

struct Verified {
  Failure failure = Failure::none;
  nlohmann::json claims;  // of an accepted token
  std::string reason;     // what was wrong, for messages

  [[nodiscard]] bool ok() const { return failure == Failure::none; }
};

// Checks the form, the algorithm, the signature and "exp" (when present, without leeway).
// Pure: the clock is passed in.
[[nodiscard]] Verified verify_hs256(std::string_view token, std::string_view secret,
                                    std::chrono::system_clock::time_point now);

}  // namespace qm::jwt
