/*
 * Builds and checks compact HS256 tokens, with OpenSSL doing the HMAC. Checking goes in a fixed
 * order: split and decode the three parts, check the header, compare the signature, and only then
 * parse the claims and look at "exp". The payload's JSON is therefore not parsed until the
 * signature has matched. A bad token comes back as a Verified with its failure and reason, while
 * an empty secret or a failing HMAC throws.
 */
#include "qm/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>

#include "qm/bounded_json.hpp"

namespace qm::jwt {
namespace {

using nlohmann::json;

// A character's index is its six-bit value; base64url_value() is the inverse and must change along
// with it.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Returns the raw digest, 32 bytes that may include zeros, not hex or base64 text. The buffer fits
// any OpenSSL digest, so size tells how much of it is used.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(), &size) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 failed in OpenSSL");
  }
  return {reinterpret_cast<const char*>(digest.data()), size};
}

Verified refuse(Failure failure, std::string reason) { return Verified{failure, {}, std::move(reason)}; }

// Gives nothing on invalid JSON or on a value that is not an object, and then sets reason, naming
// the part; on success reason is left alone.
std::optional<json> parse_object(const std::string& text, std::string_view part, std::string& reason) {
  try {
    json value = qm::bounded_json::parse(text);
    if (value.is_object()) return value;
    reason = std::string(part) + " is not a JSON object";
  } catch (const qm::bounded_json::ReadError& error) {
    reason = std::string(part) + " is not valid JSON: " + error.what();
  }
  return std::nullopt;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // The exact length without padding, 4n/3 rounded up: 1 byte gives 2 characters, 2 give 3 and 3
  // give 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    bit_count += 8;
    while (bit_count >= 6) {
      bit_count -= 6;
      out.push_back(alphabet[(bits >> bit_count) & 0x3F]);
    }
  }
  // Left-over bits are filled up with zeros on the right. For "M" (01001101) the loop emits 010011
  // as 'T', and the remaining 01 becomes 010000, 'Q'.
  if (bit_count > 0) out.push_back(alphabet[(bits << (6 - bit_count)) & 0x3F]);
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // A single character beyond a group of four carries only six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    const int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  // The bits that fill no byte must be zero, so that each byte string has just one accepted text:
  // "TQ" decodes to "M", but "TR" leaves 0001 and is refused.
  if ((bits & ((1U << bit_count) - 1)) != 0) return std::nullopt;
  return out;
}

std::string sign_hs256(const json& claims, std::string_view secret) {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + base64url_encode(claims.dump());
  const std::string signature = base64url_encode(hmac_sha256(secret, signing_input));
  return signing_input + "." + signature;
}

Verified verify_hs256(std::string_view token, std::string_view secret, std::chrono::system_clock::time_point now) {
  if (secret.empty()) throw std::invalid_argument("verify_hs256 needs a secret");
  const auto first_dot = token.find('.');
  // With no first dot the search is skipped, since npos + 1 would wrap to 0.
  const auto second_dot = first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos) {
    return refuse(Failure::malformed, "not three dot-separated parts");
  }
  const auto header_text = base64url_decode(token.substr(0, first_dot));
  const auto payload_text = base64url_decode(token.substr(first_dot + 1, second_dot - first_dot - 1));
  const auto signature = base64url_decode(token.substr(second_dot + 1));
  if (!header_text || !payload_text || !signature) return refuse(Failure::malformed, "a part is not base64url");

  std::string reason;
  const auto header = parse_object(*header_text, "header", reason);
  if (!header) return refuse(Failure::malformed, reason);
  // The algorithm must be exactly HS256, so a token cannot choose how it is checked.
  const auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || *alg != "HS256") {
    return refuse(Failure::algorithm, "the algorithm is not HS256");
  }
  // No header extension is understood here, so none may be marked as one that must be.
  if (header->contains("crit")) return refuse(Failure::algorithm, "unsupported critical header parameters");

  // The HMAC covers the encoded text as received. Serialising the JSON again could change key
  // order or spacing and break a valid signature.
  const std::string expected = hmac_sha256(secret, token.substr(0, second_dot));
  // The lengths are compared first because CRYPTO_memcmp reads expected.size() bytes from both
  // sides. Its running time does not depend on where they differ.
  if (signature->size() != expected.size() ||
      CRYPTO_memcmp(expected.data(), signature->data(), expected.size()) != 0) {
    return refuse(Failure::signature, "signature verification failed");
  }

  auto claims = parse_object(*payload_text, "payload", reason);
  if (!claims) return refuse(Failure::malformed, reason);
  if (const auto exp = claims->find("exp"); exp != claims->end()) {
    if (!exp->is_number()) return refuse(Failure::malformed, "\"exp\" is not a number");
    const double now_seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // A token is already expired at the very second of "exp": with 1000 it passes at 999.5 and is
    // refused at 1000.
    if (exp->get<double>() <= now_seconds) return refuse(Failure::expired, "token has expired");
  }
  return Verified{Failure::none, std::move(*claims), {}};
}

}  // namespace qm::jwt
