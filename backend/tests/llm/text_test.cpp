/*
 * Checks the UTF-8 text helpers and the HTML character reference decoder on literal byte strings,
 * comparing each output exactly. The helpers work on whole characters rather than bytes, and the
 * decoder leaves text it can't resolve as it stands.
 */
#include <gtest/gtest.h>

#include "app/llm/text.hpp"
#include "app/services/html_character_references.hpp"

namespace taskling {
namespace {

TEST(TextTest, WhiteSpaceIncludesUnicodeSpacesButNotOtherCharacters) {
  const std::string nbsp = "\xc2\xa0";
  const std::string ideographic = "\xe3\x80\x80";
  EXPECT_EQ(trim_white_space(nbsp + " \t\na b\r\n" + ideographic), "a b");
  EXPECT_EQ(trim_white_space("\xc3\xa9"), "\xc3\xa9");  // a letter whose bytes are no white space
  // Each run of mixed white space becomes one plain space and the ends are dropped. The literal is
  // split before "d" because a hex escape takes in every hex digit that follows, so \x83d would be
  // one escape.
  EXPECT_EQ(collapse_white_space(" a \n\n b" + nbsp + nbsp + "c\xe2\x80\x83" + "d "), "a b c d");
  EXPECT_EQ(collapse_white_space(nbsp), "");
  // One character each of 1, 2, 3 and 4 bytes: 10 bytes, counted as 4.
  EXPECT_EQ(count_characters("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 4u);
}

TEST(HtmlCharacterReferencesTest, DecodesNamedAndNumericReferencesAsBrowsersDo) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Zero, a surrogate, a value above 0x10FFFF and one too large for 64 bits each become U+FFFD. A
  // numeric reference without digits stays as text.
  const Case cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"&AMP;&lt;&GT;&quot;&apos;", "&<>\"'"},
      {"&zwnj;&Aacute;&CounterClockwiseContourIntegral;", "\xe2\x80\x8c\xc3\x81\xe2\x88\xb3"},
      {"&NotEqualTilde;", "\xe2\x89\x82\xcc\xb8"},  // two code points
      {"&copy 2024 &eacutex", "\xc2\xa9 2024 \xc3\xa9x"},  // legacy names need no ";"
      {"&notit; &ampfoo", "\xc2\xacit; &foo"},             // the longest legacy prefix
      {"&hellip &bogus; & &;", "&hellip &bogus; & &;"},    // no legacy form, unknown, bare
      {"&#39;&#x27;&#X27&#0065;", "'''A"},
      {"&#x1F600;&#128512;", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
      {"&#150;&#x80;&#x81;", "\xe2\x80\x93\xe2\x82\xac\xc2\x81"},  // Windows-1252 range
      {"&#0;&#xD800;&#x110000;&#99999999999999999999;", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"&#; &#x; &#xZ;", "&#; &#x; &#xZ;"},
      {"caf\xc3\xa9 &amp", "caf\xc3\xa9 &"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_html_character_references(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace taskling
