#include "dom/text_util.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm::browser_agent::dom {
namespace {

struct AttributeCase {
  std::string label;
  std::string value;
  std::string written;
};

class Attributes : public ::testing::TestWithParam<AttributeCase> {};

// The model must be able to tell where a value ends: anything that could end or confuse an unquoted
// value is quoted, and a quote inside never closes it early.
TEST_P(Attributes, ValueEndsWhereItSeemsTo) {
  const auto& c = GetParam();
  std::string out = "<x";
  append_attribute(out, "a", c.value, 15);
  EXPECT_EQ(out, "<x" + c.written);
}

INSTANTIATE_TEST_SUITE_P(
    TextUtil, Attributes,
    ::testing::Values(AttributeCase{"plain", "old@example.com", " a=old@example.com"},
                      AttributeCase{"blank_inside", "Jane Doe", " a=\"Jane Doe\""},
                      AttributeCase{"white_space_collapsed", "  Jane \n\t Doe ", " a=\"Jane Doe\""},
                      AttributeCase{"closing_bracket", "a>b", " a=\"a>b\""},
                      AttributeCase{"equals_sign", "?who=me", " a=\"?who=me\""},
                      AttributeCase{"double_quote_becomes_single", "say \"hi\"", " a=\"say 'hi'\""},
                      AttributeCase{"single_quote", "it's", " a=\"it's\""},
                      AttributeCase{"empty_is_a_flag", "", " a"},
                      AttributeCase{"only_blanks_is_a_flag", " \n ", " a"},
                      AttributeCase{"long_cut_on_a_character", "ÄÄÄÄÄÄÄÄÄ", " a=ÄÄÄÄÄÄÄ…"}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace qm::browser_agent::dom
