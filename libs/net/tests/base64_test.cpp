/*
 * Checks base64 encoding and decoding in both directions, and that malformed text gives an empty
 * optional.
 */
#include "qm/net/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm::net {
namespace {

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // RFC 4648's test vectors, plus bytes that are not text.
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"fooba", "Zm9vYmE="}, Case{"foobar", "Zm9vYmFy"},
                        Case{std::string("\0\xff\xfe", 3), "AP/+"}}) {
    // The last case needs an explicit length because it starts with a NUL byte. Its bits split
    // into 0, 15, 63 and 62, hence "AP/+".
    EXPECT_EQ(encode_base64(c.bytes), c.text);
    EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, RefusesTextThatIsNotBase64) {
  // In turn: missing padding, a character outside the alphabet, a space, and the URL-safe
  // alphabet.
  for (const std::string text : {"Zm9", "Zm9v!A==", "Zm 9v", "-_-_"}) {
    EXPECT_EQ(decode_base64(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace qm::net
