#pragma once
// Builds access tokens for tests, well-formed or deliberately not.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace taskling::testing {

[[nodiscard]] std::string base64url(std::string_view bytes);
[[nodiscard]] std::string hmac_sha256(std::string_view key, std::string_view data);
[[nodiscard]] std::string hmac_sha512(std::string_view key, std::string_view data);

// header.payload.signature with an HMAC-SHA256 signature under `secret`, whatever the header says.
[[nodiscard]] std::string sign_token(const nlohmann::json& header, const nlohmann::json& claims,
                                     std::string_view secret);

// Claims of a token the hosted sign-in service would issue: sub, aud "authenticated", exp in an hour.
[[nodiscard]] nlohmann::json user_claims(std::string_view user_id = "user-123",
                                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

[[nodiscard]] inline nlohmann::json hs256_header() { return {{"alg", "HS256"}, {"typ", "JWT"}}; }

// A valid token for `user_id` under `secret`.
[[nodiscard]] std::string valid_token(std::string_view secret, std::string_view user_id = "user-123");

}  // namespace taskling::testing
