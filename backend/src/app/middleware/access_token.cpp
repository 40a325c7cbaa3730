/*
 * Decides whether a compact JWT is acceptable and whose it is. check_access_token splits the token
 * at its dots, decodes the three parts, checks the header's algorithm, then the signature, and
 * only then reads the claims: expiry, audience, subject. The first failing step ends the check
 * through refuse, so the reported failure is the earliest one. Nothing is kept between calls and
 * the clock is a parameter, so equal inputs give equal results.
 */
#include "app/middleware/access_token.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <nlohmann/json.hpp>

namespace taskling {
namespace {

using nlohmann::json;

TokenCheck refuse(TokenFailure failure, std::string reason) { return TokenCheck{failure, {}, std::move(reason)}; }

// -1 marks a character outside the alphabet, which includes the padding sign and the + and / of
// plain base64.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Parses a decoded part as a JSON object; the reason names where the text went wrong.
std::optional<json> parse_object(const std::string& text, std::string_view part, std::string& reason) {
  try {
    json value = json::parse(text);
    if (value.is_object()) return value;
    reason = std::string(part) + " is not a JSON object";
  } catch (const json::exception& error) {
    reason = std::string(part) + " is not valid JSON: " + error.what();
  }
  return std::nullopt;
}

// signed_part is the header and payload as received, still encoded and joined by their dot. Sizes
// are compared first because CRYPTO_memcmp reads expected_size bytes from both sides; its running
// time does not depend on where the bytes differ. A failed HMAC call counts as a mismatch.
bool signature_matches(std::string_view signed_part, const std::string& signature, std::string_view secret) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> expected{};
  unsigned int expected_size = 0;
  const unsigned char* done =
      HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), expected.data(),
           &expected_size);
  return done != nullptr && signature.size() == expected_size &&
         CRYPTO_memcmp(expected.data(), signature.data(), expected_size) == 0;
}

// Empty when the audience is acceptable, else the reason.
std::string audience_fault(const json& claims) {
  const auto aud = claims.find("aud");
  if (aud == claims.end()) return "token has no \"aud\" claim";
  if (aud->is_string()) return *aud == "authenticated" ? "" : "audience is not \"authenticated\"";
  if (!aud->is_array()) return "\"aud\" is neither text nor a list";
  bool found = false;
  // The walk goes on after a match, so ["authenticated", 7] is still refused for its second entry.
  for (const json& entry : *aud) {
    if (!entry.is_string()) return "\"aud\" holds an entry that is not text";
    found = found || entry == "authenticated";
  }
  return found ? "" : "audience does not contain \"authenticated\"";
}

}  // namespace

std::optional<std::string> decode_base64url(std::string_view text) {
  // Four characters carry three bytes; a single left-over one holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  // Each character adds six bits and a byte leaves as soon as eight are there; bits already used
  // stay above bit_count and are masked off. "TQ" is 19 and 16: the twelve bits, 1232, give 1232
  // >> 4 = 77 ("M") and leave four zero bits. "TR" leaves 1 in those bits and is refused.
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
  // An encoder leaves the unused low bits of the last character zero.
  if ((bits & ((1U << bit_count) - 1)) != 0) return std::nullopt;
  return out;
}

TokenCheck check_access_token(std::string_view token, std::string_view secret,
                              std::chrono::system_clock::time_point now) {
  // An HMAC can be computed with an empty key too, so a missing secret has to be refused here.
  if (secret.empty()) return refuse(TokenFailure::no_secret, "no secret to verify tokens with");

  const auto first_dot = token.find('.');
  const auto second_dot = first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos) {
    return refuse(TokenFailure::malformed, "not three dot-separated parts");
  }
  const std::string_view header_part = token.substr(0, first_dot);
  const std::string_view payload_part = token.substr(first_dot + 1, second_dot - first_dot - 1);
  const std::string_view signature_part = token.substr(second_dot + 1);

  const auto header_text = decode_base64url(header_part);
  const auto payload_text = decode_base64url(payload_part);
  const auto signature = decode_base64url(signature_part);
  if (!header_text || !payload_text || !signature) return refuse(TokenFailure::malformed, "a part is not base64url");

  std::string reason;
  const auto header = parse_object(*header_text, "header", reason);
  if (!header) return refuse(TokenFailure::malformed, reason);
  const auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string() || *alg != "HS256") {
    return refuse(TokenFailure::algorithm, "the algorithm is not HS256");
  }
  // No header extension is understood here, so none may be marked as one that must be.
  if (header->contains("crit")) return refuse(TokenFailure::malformed, "unsupported critical header parameters");

  // The claims are parsed only after this, so no claim counts before the signature over it has
  // matched.
  if (!signature_matches(token.substr(0, second_dot), *signature, secret)) {
    return refuse(TokenFailure::signature, "signature verification failed");
  }

  const auto claims = parse_object(*payload_text, "payload", reason);
  if (!claims) return refuse(TokenFailure::malformed, reason);

  if (const auto exp = claims->find("exp"); exp != claims->end()) {
    if (!exp->is_number()) return refuse(TokenFailure::malformed, "\"exp\" is not a number");
    const double now_seconds = std::chrono::duration<double>(now.time_since_epoch()).count();
    // An "exp" equal to the current time has already expired: 1000 passes at 999.5 and fails at
    // 1000. A token without "exp" has no end.
    if (exp->get<double>() <= now_seconds) return refuse(TokenFailure::expired, "token has expired");
  }
  if (std::string fault = audience_fault(*claims); !fault.empty()) return refuse(TokenFailure::audience, fault);

  const auto sub = claims->find("sub");
  if (sub == claims->end()) return refuse(TokenFailure::subject, "token has no \"sub\" claim");
  if (!sub->is_string() || sub->get_ref<const std::string&>().empty()) {
    return refuse(TokenFailure::subject, "\"sub\" is not a non-empty text");
  }
  return TokenCheck{TokenFailure::none, sub->get<std::string>(), {}};
}

}  // namespace taskling
