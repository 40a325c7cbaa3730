/*
 * Checks how a key description becomes key presses: spaces separate combinations and plus signs
 * join modifiers to a key. The table gives the exact fields of single presses, and two further
 * tests cover sequences and names that are refused.
 */
#include "qm/browser_agent/tools/keys.hpp"

#include <gtest/gtest.h>

namespace qm::browser_agent {
namespace {

// The input in keys, then the fields expected of its single press. An empty text means that the
// press types nothing into the page.
struct KeyCase {
  std::string keys;
  std::string key;
  std::string code;
  int key_code;
  std::string text;
  // A sum of bits: the rows use 2 for Control and 8 for Shift, so Ctrl+Shift+T gives 10.
  int modifiers;
};

class KeyParsing : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyParsing, GivesTheEventsOfOnePress) {
  const auto& c = GetParam();
  const auto presses = parse_keys(c.keys);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].key, c.key);
  EXPECT_EQ(presses[0].code, c.code);
  EXPECT_EQ(presses[0].key_code, c.key_code);
  EXPECT_EQ(presses[0].text, c.text);
  EXPECT_EQ(presses[0].modifiers, c.modifiers);
}

// The key code belongs to the key and not the character, so "Control+A" and "Shift+a" both give
// 65. In "Shift++" the first plus joins and the second is the key itself, which has no code name
// and key code 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyParsing,
    ::testing::Values(KeyCase{"Enter", "Enter", "Enter", 13, "\r", 0},       // types a carriage return
                      KeyCase{"enter", "Enter", "Enter", 13, "\r", 0},       // any case
                      KeyCase{"Esc", "Escape", "Escape", 27, "", 0},         // aliases
                      KeyCase{"Control+A", "a", "KeyA", 65, "", 2},          // a shortcut types nothing
                      KeyCase{"Ctrl+Shift+T", "T", "KeyT", 84, "", 10},
                      KeyCase{"Shift+a", "A", "KeyA", 65, "A", 8},           // shift types the capital
                      KeyCase{"x", "x", "KeyX", 88, "x", 0},
                      KeyCase{"7", "7", "Digit7", 55, "7", 0},
                      KeyCase{"Shift+Tab", "Tab", "Tab", 9, "", 8},
                      KeyCase{"Control+Enter", "Enter", "Enter", 13, "", 2},  // no text with a shortcut
                      KeyCase{"Shift++", "+", "", 0, "+", 8}));

// Leading, trailing and repeated spaces produce no empty presses.
TEST(KeyParsing, SeveralCombinationsInOrder) {
  const auto presses = parse_keys("  Control+A   Delete Tab ");
  ASSERT_EQ(presses.size(), 3u);
  EXPECT_EQ(presses[0].modifiers, 2);
  EXPECT_EQ(presses[1].key, "Delete");
  EXPECT_EQ(presses[2].key, "Tab");
}

// Empty and blank input is refused too, rather than giving an empty list of presses.
TEST(KeyParsing, UnknownNamesFailSayingWhatIsAccepted) {
  for (const char* keys : {"Hyper+Q", "Enterr", "", "   "}) {
    EXPECT_THROW((void)parse_keys(keys), std::invalid_argument) << keys;
  }
  try {
    (void)parse_keys("Launch");
  } catch (const std::invalid_argument& error) {
    // The message has to name accepted keys, so that whoever sent the wrong name can correct it.
    EXPECT_NE(std::string(error.what()).find("Enter"), std::string::npos);
  }
}

}  // namespace
}  // namespace qm::browser_agent
