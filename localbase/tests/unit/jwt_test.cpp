/*
 * Checks base64url coding and the signing and verifying of HS256 tokens. Tokens are made with
 * sign_hs256 or put together by hand from encoded parts, then verified against one secret and one
 * fixed time. A refusal has to carry the right Failure value, so the tests also pin down which
 * fault is reported when a token has several.
 */
#include "qm/jwt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;
using qm::jwt::Failure;
using Clock = std::chrono::system_clock;

const std::string secret = "a-secret-that-is-long-enough-for-hs256-tokens";
// A fixed time keeps the expiry cases exact: an exp of 1'800'000'060 lies 60 seconds ahead
// whenever the tests run.
const Clock::time_point now = Clock::from_time_t(1'800'000'000);

std::string part(const std::string& text) { return qm::jwt::base64url_encode(text); }

TEST(Base64Url, RoundTripsEveryLengthAndRefusesWhatNoEncoderMakes) {
  std::string bytes;
  // Lengths 0 to 39 pass through every remainder of a division by three, which decides how many
  // characters the last group gets.
  for (int length = 0; length < 40; ++length) {
    EXPECT_EQ(qm::jwt::base64url_decode(qm::jwt::base64url_encode(bytes)), bytes) << "length " << length;
    // The cast wraps the values into one byte, giving 200, 237, 18 and so on, so bytes above 127
    // are covered too.
    bytes.push_back(static_cast<char>(length * 37 + 200));
  }
  // The 16 bits split into 62, 63 and, with two zero bits added, 60, which are "-", "_" and "8".
  // Plain base64 would write "+" and "/" for the first two.
  EXPECT_EQ(qm::jwt::base64url_encode("\xfb\xff"), "-_8");
  for (const char* bad : {"a", "ab==", "a+b/", "ab c", "YR"}) {  // "YR" leaves stray bits
    EXPECT_FALSE(qm::jwt::base64url_decode(bad)) << bad;
  }
}

TEST(Hs256, AcceptsWhatItSignedAndKeepsTheClaims) {
  const json claims = {{"sub", "user-1"}, {"role", "authenticated"}, {"exp", 1'800'000'060}, {"nested", {1, 2}}};
  const auto verified = qm::jwt::verify_hs256(qm::jwt::sign_hs256(claims, secret), secret, now);
  ASSERT_TRUE(verified.ok()) << verified.reason;
  EXPECT_EQ(verified.claims, claims);
}

TEST(Hs256, RefusesForgedOrBrokenTokens) {
  const std::string good = qm::jwt::sign_hs256({{"sub", "u"}, {"exp", 1'800'000'060}}, secret);
  // This signature belongs to the header and payload of the good token. The rows that reuse it
  // under another header still expect algorithm or malformed, so the header has to be judged
  // before the signature.
  const auto signature = good.substr(good.rfind('.') + 1);
  const std::string body = part(R"({"sub":"u"})");
  struct Case {
    const char* name;
    std::string token;
    Failure expected;
  };
  // A token whose exp equals the current second counts as expired already, and an exp that is no
  // number is malformed rather than ignored.
  const Case cases[] = {
      {"other secret", qm::jwt::sign_hs256({{"sub", "u"}}, "another-secret-of-enough-length-xxxxx"), Failure::signature},
      {"payload swapped", part(R"({"alg":"HS256","typ":"JWT"})") + "." + part(R"({"sub":"admin"})") + "." + signature,
       Failure::signature},
      {"alg none", part(R"({"alg":"none"})") + "." + body + ".", Failure::algorithm},
      {"alg HS512", part(R"({"alg":"HS512"})") + "." + body + "." + signature, Failure::algorithm},
      {"critical header", part(R"({"alg":"HS256","crit":["x"]})") + "." + body + "." + signature, Failure::algorithm},
      {"expired", qm::jwt::sign_hs256({{"exp", 1'800'000'000}}, secret), Failure::expired},
      {"exp not a number", qm::jwt::sign_hs256({{"exp", "soon"}}, secret), Failure::malformed},
      {"two parts", part(R"({"alg":"HS256"})") + "." + body, Failure::malformed},
      {"four parts", good + ".x", Failure::malformed},
      {"header not JSON", part("not json") + "." + body + "." + signature, Failure::malformed},
      {"padding in signature", good + "=", Failure::malformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::jwt::verify_hs256(c.token, secret, now).failure, c.expected) << c.name;
  }
}

}  // namespace
