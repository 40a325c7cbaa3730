/*
 * Runs texts just inside and just outside small limits through parse, checking the kind of refusal
 * and part of its message. Further tests use the default limits on a very deep document and parse
 * into a type that keeps member order.
 */
#include "qm/bounded_json.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace qm::bounded_json {
namespace {

// nested(2) gives "[[]]", which is depth 2.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(BoundedJson, RefusesTextBeyondItsLimitsAndReadsTheRest) {
  struct Case {
    std::string label;
    std::string text;
    std::optional<ReadError::Kind> refusal;
    std::string message_part;
  };
  const Limits limits{.max_depth = 4, .max_bytes = 64};
  // In the mixed case the openers sit at bytes 0, 5, 6, 11 and 12, and the fifth crosses the limit
  // of 4. The stray closers leave the depth at 0, so the four openers after them just fit and the
  // parser does the refusing. The 72 bytes are 70 letters and two quotes.
  const std::vector<Case> cases = {
      {"arrays at the limit", nested(4), std::nullopt, ""},
      {"arrays one beyond", nested(5), ReadError::Kind::too_deep, "deeper than 4 levels (at byte 4)"},
      {"objects and arrays mixed", R"({"a":[{"b":[{}]}]})", ReadError::Kind::too_deep, "(at byte 12)"},
      {"siblings do not add up", "[[[[]]],[[[]]],[[[]]]]", std::nullopt, ""},
      {"brackets inside strings", R"(["[[[[[[", "{{{{{{"])", std::nullopt, ""},
      {"an escaped quote keeps the string open", R"(["\"[[[[[[", 1])", std::nullopt, ""},
      {"an escaped backslash closes it", R"(["\\", [[[[1]]]]])", ReadError::Kind::too_deep, "(at byte 10)"},
      {"larger than allowed", "\"" + std::string(70, 'x') + "\"", ReadError::Kind::too_large, "72 bytes, more than the 64"},
      {"malformed, with the parser's position", "[1,", ReadError::Kind::malformed, "line 1, column 4"},
      {"stray closers are the parser's to refuse", "]]]]]][[[[", ReadError::Kind::malformed, "parse error"},
      // Found by localbase/fuzz/readers_fuzz.cpp: the parser throws out_of_range, not parse_error.
      {"a number beyond a double's range", "[80e06002]", ReadError::Kind::malformed, "number overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      (void)parse(c.text, limits);
      EXPECT_FALSE(c.refusal) << "accepted";
    } catch (const ReadError& error) {
      // Has to stop here when no refusal was expected, since the next line dereferences the
      // optional.
      ASSERT_TRUE(c.refusal) << error.what();
      EXPECT_EQ(error.kind(), *c.refusal);
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
  }
}

TEST(BoundedJson, ADocumentNestedAHundredThousandLevelsIsRefusedBeforeItExists) {
  // About 200,000 bytes, well under the default size limit, so it is the depth that refuses it.
  const std::string hostile = R"({"data":)" + nested(100'000, '[', ']') + "}";
  EXPECT_THROW((void)parse(hostile), ReadError);
  // What passes can be copied and printed, the walks that overflow the stack on deep documents.
  const auto accepted = parse(nested(Limits{}.max_depth));
  // Written with = because braces could wrap the document in another array. The depth is exactly
  // the limit, which is still accepted.
  const nlohmann::json copy = accepted;
  EXPECT_EQ(copy.dump(), nested(Limits{}.max_depth));
}

TEST(BoundedJson, KeepsMemberOrderWhenAskedTo) {
  // The default json type sorts its keys and would print "a" first.
  const auto ordered = parse<nlohmann::ordered_json>(R"({"b":1,"a":2})");
  EXPECT_EQ(ordered.dump(), R"({"b":1,"a":2})");
}

}  // namespace
}  // namespace qm::bounded_json
