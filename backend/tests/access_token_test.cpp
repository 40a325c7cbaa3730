/*
 * Checks which access tokens are accepted and which failure is named for the others, by running a
 * table of tokens through check_access_token() with a fixed secret and a fixed time. The helpers
 * start from one valid set of claims and change the header, a claim, the signature or the raw
 * text, so that a case departs from a valid token at a chosen place. Two further tests cover an
 * empty secret and the base64url decoder.
 */
#include "app/middleware/access_token.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "token_factory.hpp"

namespace taskling {
namespace {

using nlohmann::json;
using testing::base64url;
using testing::hmac_sha256;
using testing::hmac_sha512;
using testing::hs256_header;
using testing::sign_token;

constexpr std::string_view secret = "super-secret-jwt-token-with-at-least-32-characters";
// Must name the same moment as now_seconds below: the claims and the check use this one, the
// expiry cases are computed from the other.
const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
constexpr std::int64_t now_seconds = 1'700'000'000;

json claims() { return testing::user_claims("user-123", now); }

// Adds the claim or replaces it, on a fresh copy, so cases cannot influence each other.
json claims_with(const std::string& key, const json& value) {
  json c = claims();
  c[key] = value;
  return c;
}

json claims_without(const std::string& key) {
  json c = claims();
  c.erase(key);
  return c;
}

// Signs with the right secret whatever the header says, so a refusal cannot be blamed on a wrong
// key.
std::string signed_as(const json& header, const json& payload) { return sign_token(header, payload, secret); }

// Signs nothing and encodes nothing: the parts are used as given, and an empty signature leaves a
// token that ends in a dot.
std::string joined(std::string_view header, std::string_view payload, std::string_view signature) {
  return std::string(header) + "." + std::string(payload) + "." + std::string(signature);
}

// A token whose parts are given as raw text, signed correctly with HS256.
std::string raw_signed(std::string_view header_text, std::string_view payload_text) {
  // The signature covers the two encoded parts and the dot between them, as JWT prescribes. It is
  // therefore correct even when the texts are not JSON, which leaves the content as the reason to
  // refuse.
  const std::string signed_part = base64url(header_text) + "." + base64url(payload_text);
  return signed_part + "." + base64url(hmac_sha256(secret, signed_part));
}

// The token is held as a function, so it is built when its case runs and not while the table is
// being initialised.
struct TokenCase {
  std::string label;
  std::function<std::string()> token;
  TokenFailure expected;
};

// Expected failures also fix which check speaks first: a token with alg "none" and no signature
// must fail for its algorithm, not its signature. The expiry cases pin the boundary: at 1700000000
// an exp of 1700000001 or 1700000000.5 is accepted and 1700000000 is expired, so a fraction must
// not be cut off. An exp of the wrong type is malformed, whereas a wrongly typed aud or sub is
// reported under its own claim.
const std::vector<TokenCase> token_cases = {
    // accepted
    {"well-formed token", [] { return signed_as(hs256_header(), claims()); }, TokenFailure::none},
    {"aud as a list holding \"authenticated\"",
     [] { return signed_as(hs256_header(), claims_with("aud", {"other", "authenticated"})); }, TokenFailure::none},
    {"no exp at all", [] { return signed_as(hs256_header(), claims_without("exp")); }, TokenFailure::none},
    {"exp one second ahead", [] { return signed_as(hs256_header(), claims_with("exp", now_seconds + 1)); },
     TokenFailure::none},
    {"exp as a fraction just ahead", [] { return signed_as(hs256_header(), claims_with("exp", now_seconds + 0.5)); },
     TokenFailure::none},

    // algorithm
    {"alg none without signature",
     [] { return joined(base64url(R"({"alg":"none"})"), base64url(claims().dump()), ""); }, TokenFailure::algorithm},
    {"alg none with a correct HS256 signature", [] { return signed_as({{"alg", "none"}}, claims()); },
     TokenFailure::algorithm},
    {"HS512 header, HS512 signature under the right key",
     [] {
       // The signature is genuine for HS512, so the refusal must come from the algorithm alone.
       const std::string part = base64url(R"({"alg":"HS512"})") + "." + base64url(claims().dump());
       return part + "." + base64url(hmac_sha512(secret, part));
     },
     TokenFailure::algorithm},
    {"HS512 header over an HS256 signature", [] { return signed_as({{"alg", "HS512"}}, claims()); },
     TokenFailure::algorithm},
    {"RS256 header", [] { return signed_as({{"alg", "RS256"}, {"typ", "JWT"}}, claims()); }, TokenFailure::algorithm},
    {"alg in lower case", [] { return signed_as({{"alg", "hs256"}}, claims()); }, TokenFailure::algorithm},
    {"alg missing", [] { return signed_as({{"typ", "JWT"}}, claims()); }, TokenFailure::algorithm},
    {"alg not text", [] { return signed_as({{"alg", json::array({"HS256"})}}, claims()); }, TokenFailure::algorithm},

    // signature
    {"signed with another key", [] { return sign_token(hs256_header(), claims(), "another-secret"); },
     TokenFailure::signature},
    {"payload changed after signing",
     [] {
       // Keeps the header and the signature of a valid token and swaps the payload between them.
       // For "h.p.s" the dots are at 1 and 3, so the pieces kept are "h." and ".s".
       const std::string token = signed_as(hs256_header(), claims());
       const auto first = token.find('.');
       const auto second = token.find('.', first + 1);
       return token.substr(0, first + 1) + base64url(claims_with("sub", "admin").dump()) + token.substr(second);
     },
     TokenFailure::signature},
    {"signature cut short",
     [] {
       // The 32 bytes of an HS256 signature take 43 characters; the 39 left can hold only 29
       // bytes, too few to match.
       const std::string token = signed_as(hs256_header(), claims());
       return token.substr(0, token.size() - 4);
     },
     TokenFailure::signature},
    {"empty signature", [] { return joined(base64url(hs256_header().dump()), base64url(claims().dump()), ""); },
     TokenFailure::signature},

    // expiry, without leeway
    {"expired one second ago", [] { return signed_as(hs256_header(), claims_with("exp", now_seconds - 1)); },
     TokenFailure::expired},
    {"expiring this very second", [] { return signed_as(hs256_header(), claims_with("exp", now_seconds)); },
     TokenFailure::expired},
    {"exp as text", [] { return signed_as(hs256_header(), claims_with("exp", "99999999999")); },
     TokenFailure::malformed},
    {"exp as a boolean", [] { return signed_as(hs256_header(), claims_with("exp", true)); }, TokenFailure::malformed},

    // audience
    {"aud missing", [] { return signed_as(hs256_header(), claims_without("aud")); }, TokenFailure::audience},
    {"aud of another service", [] { return signed_as(hs256_header(), claims_with("aud", "anon")); },
     TokenFailure::audience},
    {"aud only a prefix", [] { return signed_as(hs256_header(), claims_with("aud", "authenticated-not")); },
     TokenFailure::audience},
    {"aud list without it", [] { return signed_as(hs256_header(), claims_with("aud", {"anon"})); },
     TokenFailure::audience},
    {"aud list with a non-text entry",
     [] { return signed_as(hs256_header(), claims_with("aud", json::array({"authenticated", 5}))); },
     TokenFailure::audience},
    {"aud empty list", [] { return signed_as(hs256_header(), claims_with("aud", json::array())); },
     TokenFailure::audience},
    {"aud a number", [] { return signed_as(hs256_header(), claims_with("aud", 1)); }, TokenFailure::audience},

    // subject
    {"sub missing", [] { return signed_as(hs256_header(), claims_without("sub")); }, TokenFailure::subject},
    {"sub empty", [] { return signed_as(hs256_header(), claims_with("sub", "")); }, TokenFailure::subject},
    {"sub a number", [] { return signed_as(hs256_header(), claims_with("sub", 42)); }, TokenFailure::subject},

    // garbage
    {"empty token", [] { return std::string(); }, TokenFailure::malformed},
    {"one word", [] { return std::string("garbage"); }, TokenFailure::malformed},
    {"two parts", [] { return std::string("eyJhbGciOiJIUzI1NiJ9.e30"); }, TokenFailure::malformed},
    {"four parts", [] { return signed_as(hs256_header(), claims()) + ".e30"; }, TokenFailure::malformed},
    {"only dots", [] { return std::string(".."); }, TokenFailure::malformed},
    {"padded base64url",
     [] { return joined(base64url(hs256_header().dump()) + "==", base64url(claims().dump()), "AAAA"); },
     TokenFailure::malformed},
    {"standard base64 alphabet",
     [] {
       // Standard base64 has a plus sign where base64url has a hyphen. The expected failure is
       // malformed, not signature: a character outside the alphabet is a fault of form.
       std::string token = signed_as(hs256_header(), claims());
       token.back() = '+';
       return token;
     },
     TokenFailure::malformed},
    {"blank inside the token",
     [] {
       // The leading blank must be refused, not trimmed away.
       std::string token = signed_as(hs256_header(), claims());
       return " " + token;
     },
     TokenFailure::malformed},
    {"header not JSON", [] { return raw_signed("{alg: HS256}", claims().dump()); }, TokenFailure::malformed},
    {"header a JSON list", [] { return raw_signed(R"(["HS256"])", claims().dump()); }, TokenFailure::malformed},
    {"payload not JSON", [] { return raw_signed(hs256_header().dump(), "sub=user"); }, TokenFailure::malformed},
    {"payload JSON text, not an object", [] { return raw_signed(hs256_header().dump(), R"("user")"); },
     TokenFailure::malformed},
    {"payload not UTF-8",
     [] { return raw_signed(hs256_header().dump(), "{\"sub\":\"\xff\",\"aud\":\"authenticated\"}"); },
     TokenFailure::malformed},
    {"payload with trailing text", [] { return raw_signed(hs256_header().dump(), claims().dump() + "x"); },
     TokenFailure::malformed},
    {"critical header extension", [] { return signed_as({{"alg", "HS256"}, {"crit", {"exp"}}}, claims()); },
     TokenFailure::malformed},
};

TEST(AccessTokenTest, AcceptsExactlyTheTokensTheRulesAllow) {
  for (const TokenCase& c : token_cases) {
    // Adds the label to a failure message; without it a failing row could not be told from the
    // others.
    SCOPED_TRACE(c.label);
    // The time is passed in, so the expiry cases give the same result whenever the test runs.
    const TokenCheck check = check_access_token(c.token(), secret, now);
    EXPECT_EQ(check.failure, c.expected) << check.reason;
    // An accepted token must yield the user id from its sub claim. A refused one must leave the id
    // empty and give a reason, so a caller that overlooks the failure still gets no user.
    if (c.expected == TokenFailure::none) {
      EXPECT_EQ(check.user_id, "user-123");
    } else {
      EXPECT_TRUE(check.user_id.empty());
      EXPECT_FALSE(check.reason.empty());
    }
  }
}

TEST(AccessTokenTest, NothingIsAcceptedWithoutASecret) {
  // Valid under the usual secret, so the empty secret passed to the check is what must cause the
  // refusal.
  const std::string token = signed_as(hs256_header(), claims());
  EXPECT_EQ(check_access_token(token, "", now).failure, TokenFailure::no_secret);
  // An empty key is no key, even for a token signed with one.
  EXPECT_EQ(check_access_token(sign_token(hs256_header(), claims(), ""), "", now).failure, TokenFailure::no_secret);
}

TEST(AccessTokenTest, Base64urlDecodingIsStrict) {
  // An empty optional means refused, which differs from the empty text that an empty input decodes
  // to. "Zg" carries 12 bits: eight make "f" and the four left over are zero. "Zh" has the same
  // first eight bits but leaves 0001, so it is refused; otherwise two spellings would decode to
  // the same bytes. "Zm9" likewise leaves 01 after "fo", where "Zm8" leaves 00. "_-8" covers the
  // two characters in which base64url differs from standard base64.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"_-8", std::string("\xff\xef", 2)},
      {"Zg==", std::nullopt},  // padding
      {"Zh", std::nullopt},    // stray bits in the last character
      {"Zm9", std::nullopt},
      {"Z", std::nullopt},     // no encoder writes one character
      {"Zm9v+g", std::nullopt},
      {"Zm 9v", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Compares the whole optional, so a wrong text and a wrong acceptance or refusal all fail
    // here.
    EXPECT_EQ(decode_base64url(text), expected) << "input: " << text;
  }
}

}  // namespace
}  // namespace taskling
