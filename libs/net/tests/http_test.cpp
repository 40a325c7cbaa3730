/*
 * Pins down the rules for header lookup, form decoding and URL parsing with small tables of inputs
 * and expected results, without any network access.
 */
#include <gtest/gtest.h>

#include "qm/net/http.hpp"
#include "qm/net/url.hpp"

namespace qm::net {
namespace {

TEST(Headers, LookupIgnoresCaseAndSetReplacesEveryField) {
  Headers headers;
  headers.add("Set-Cookie", "a=1");
  headers.add("set-cookie", "b=2");
  // With several fields of one name, get() returns the first that was added.
  EXPECT_EQ(headers.get("SET-COOKIE"), "a=1");
  headers.set("Set-Cookie", "c=3");
  // One set() takes the place of both earlier fields, although their names differed in case.
  ASSERT_EQ(headers.fields().size(), 1u);
  EXPECT_EQ(headers.get("set-cookie"), "c=3");
  EXPECT_FALSE(headers.get("missing").has_value());
}

TEST(Form, DecodesPercentEscapesPlusAndKeepsOrder) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  // '+' means a space while "%2B" is a literal plus. Invalid escapes stay as they are, an empty
  // pair between two '&' is skipped, a name without '=' gets an empty value, and repeated names
  // are kept.
  const std::vector<Case> cases = {
      {"token=a%2Bb+c", {{"token", "a+b c"}}},
      {"token=&token=second", {{"token", ""}, {"token", "second"}}},
      {"a=1&&b", {{"a", "1"}, {"b", ""}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"k%3D=v%3d", {{"k=", "v="}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_form(c.text), c.expected) << c.text;
}

TEST(Url, SplitsSchemeHostPortAndTarget) {
  struct Case {
    std::string text, scheme, host;
    std::uint16_t port;
    std::string target, authority;
  };
  // The authority leaves out a port equal to the scheme's default, even when the URL spelled it
  // out, as in the last case.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9222/json/version", "http", "127.0.0.1", 9222, "/json/version", "127.0.0.1:9222"},
      {"HTTPS://api.example.com", "https", "api.example.com", 443, "/", "api.example.com"},
      {"ws://localhost:1234/devtools/browser/x?y=1#frag", "ws", "localhost", 1234, "/devtools/browser/x?y=1",
       "localhost:1234"},
      {"wss://[::1]:8443?q", "wss", "::1", 8443, "/?q", "[::1]:8443"},
      {"http://example.com:80/a", "http", "example.com", 80, "/a", "example.com"},
  };
  for (const auto& c : cases) {
    const Url url = parse_url(c.text);
    EXPECT_EQ(url.scheme, c.scheme) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.target, c.target) << c.text;
    EXPECT_EQ(url.authority(), c.authority) << c.text;
  }
}

TEST(Url, RejectsWhatCannotBeConnectedTo) {
  // Covers a missing or unsupported scheme, an empty host, ports that are zero, too large or not
  // numeric, credentials, and an unclosed IPv6 bracket.
  for (const char* text : {"example.com/a", "ftp://example.com", "http://", "http://:80/", "http://h:0/",
                           "http://h:70000/", "http://h:12ab/", "http://user:pw@h/", "http://[::1/"}) {
    EXPECT_THROW((void)parse_url(text), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace qm::net
