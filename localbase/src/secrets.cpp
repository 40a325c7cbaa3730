/*
 * Draws random bytes from OpenSSL and turns them into tokens, digits and UUIDs, and hashes text
 * with SHA-256. random_bytes and sha256 yield raw bytes that the other functions encode as
 * base64url or hex; a failure in OpenSSL throws, so no caller ever gets a half-made value.
 */
#include "secrets.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>

#include "qm/jwt.hpp"

namespace localbase {
namespace {

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the system's random generator failed (OpenSSL RAND_bytes)");
  }
  return bytes;
}

std::string sha256(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed in OpenSSL");
  }
  // The size is passed along because raw digest bytes may include zeros, which would end a C
  // string early.
  return {reinterpret_cast<const char*>(digest.data()), size};
}

}  // namespace

std::string random_token(std::size_t bytes) { return qm::jwt::base64url_encode(random_bytes(bytes)); }

std::string random_digits(std::size_t count) {
  std::string digits;
  while (digits.size() < count) {
    const auto byte = static_cast<unsigned char>(random_bytes(1)[0]);
    // Bytes 250 to 255 are drawn again; if kept, 0 to 5 would each have 26 chances in 256 and 6 to
    // 9 only 25.
    if (byte < 250) digits += static_cast<char>('0' + byte % 10);  // 250 = 25 × 10: no value favoured
  }
  return digits;
}

std::string random_uuid() {
  std::string bytes = random_bytes(16);
  // The version, 4, goes into the high half of byte 6 and the variant bits 10 into the top of byte
  // 8: 0xAB becomes 0x4B, 0xFF becomes 0xBF.
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  char hex[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    text += hex;
  }
  return text;
}

std::string sha256_hex(std::string_view data) {
  std::string text;
  char hex[3];
  for (unsigned char byte : sha256(data)) {
    std::snprintf(hex, sizeof hex, "%02x", byte);
    text += hex;
  }
  return text;
}

std::string sha256_base64url(std::string_view data) { return qm::jwt::base64url_encode(sha256(data)); }

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both texts, so the sizes must match first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace localbase
