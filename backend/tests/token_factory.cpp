/*
 * Makes signed JSON Web Tokens for the tests. sign_token dumps header and claims to JSON, encodes
 * each as base64url, joins them with a dot and appends an HMAC-SHA256 signature over that text.
 * valid_token feeds it the standard header and claims from user_claims.
 */
#include "token_factory.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace taskling::testing {
namespace {

std::string hmac(const EVP_MD* digest, std::string_view key, std::string_view data) {
  // Large enough for any OpenSSL digest; size receives the real length, 32 bytes for SHA-256 and
  // 64 for SHA-512.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(digest, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts matter where char is signed, since bytes above 127 would otherwise extend their
    // sign over the neighbouring bits.
    const unsigned value = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(value >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and two give three, without "=" padding: "M" (77)
  // becomes "TQ", from 77 >> 2 = 19 and (77 & 3) << 4 = 16.
  if (rest > 0) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(value >> 6) & 63]);
  }
  return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) { return hmac(EVP_sha256(), key, data); }
std::string hmac_sha512(std::string_view key, std::string_view data) { return hmac(EVP_sha512(), key, data); }

// The signature is HMAC-SHA256 whatever the header claims.
std::string sign_token(const nlohmann::json& header, const nlohmann::json& claims, std::string_view secret) {
  const std::string signed_part = base64url(header.dump()) + "." + base64url(claims.dump());
  return signed_part + "." + base64url(hmac_sha256(secret, signed_part));
}

nlohmann::json user_claims(std::string_view user_id, std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Expiry lies 3600 seconds after issue.
  return {{"sub", user_id}, {"aud", "authenticated"}, {"role", "authenticated"}, {"exp", seconds + 3600},
          {"iat", seconds}};
}

std::string valid_token(std::string_view secret, std::string_view user_id) {
  return sign_token(hs256_header(), user_claims(user_id), secret);
}

}  // namespace taskling::testing
