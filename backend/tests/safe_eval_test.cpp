/*
 * Pins the exact text and the exact errors that _safe_eval gives for arithmetic strings. One table
 * pairs expressions with the string expected back, a second pairs refused input with the message
 * of its EvalError, and a last test covers oversized powers and deep nesting. Each row is
 * evaluated on its own, so rows can be added or moved freely.
 */
#include <gtest/gtest.h>

#include "app/services/safe_eval.hpp"

namespace taskling {
namespace {

// The result is compared as text, so the number's kind counts too: "2.0" and "2" are different
// answers.
struct Accepted {
  const char* expression;
  const char* value;
};

// The rows fix where Python differs from C++. A single slash gives a fraction even when it divides
// evenly (10 / 5 is 2.0), floor division rounds down rather than towards zero, and a remainder
// takes the divisor's sign: -7 // 2 is -4, and -7 % 3 is -7 - 3 * -3 = 2.
TEST(SafeEval, ComputesWithPythonNumberSemantics) {
  // 10 ** 400 is beyond the range of a double, yet dividing it by 10 ** 399 must give 10.0, so big
  // operands cannot simply be converted to double before the division.
  const Accepted cases[] = {
      // precedence and associativity
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"10 - 4 - 3", "3"},
      {"2 ** 3 ** 2", "512"},
      {"100 / 10 / 5", "2.0"},
      {"7 // 2 * 2", "6"},
      // unary minus against powers
      {"-2 ** 2", "-4"},
      {"(-2) ** 2", "4"},
      {"2 ** -1", "0.5"},
      {"- - 3", "3"},
      {"+-+4", "-4"},
      {"-2 ** -2", "-0.25"},
      // division, floor division and remainder signs
      {"7 / 2", "3.5"},
      {"10 / 5", "2.0"},
      {"-7 // 2", "-4"},
      {"7 // -2", "-4"},
      {"-7 % 3", "2"},
      {"7 % -3", "-2"},
      {"-7.5 // 2", "-4.0"},
      {"-7.5 % 2", "0.5"},
      {"7.5 % -2", "-0.5"},
      // exact big integers
      {"2 ** 100", "1267650600228229401496703205376"},
      {"(2 ** 64) * (2 ** 64) - 1", "340282366920938463463374607431768211455"},
      {"-(10 ** 30) // 7", "-142857142857142857142857142858"},
      {"12345678901234567890123 % 97", "19"},
      // fractions and their shortest text
      {"0.1 + 0.2", "0.30000000000000004"},
      {"1.5 * 2", "3.0"},
      {"1e16", "1e+16"},
      {"1e15", "1000000000000000.0"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1 / 3", "0.3333333333333333"},
      {"2 ** 0.5", "1.4142135623730951"},
      {"-0.0", "-0.0"},
      {".5 + 5.", "5.5"},
      {"1.5e3", "1500.0"},
      {"2 ** 1000 / 2 ** 999", "2.0"},
      {"10 ** 400 / 10 ** 399", "10.0"},
      {"1 / 10 ** 400", "0.0"},
      {"2 ** 1000", "107150860718626732094842504906000181056140481170553360744375038837035105112493612249319837"
                    "881569585812759467291755314682518714528569231404359845775746985748039345677748242309854210"
                    "746050623711418779541821530464749835819412673987675591655439460770629145711964776865421676"
                    "60429831652624386837205668069376"},
      // the exponent limit's edge is allowed
      {"1 ** 1000", "1"},
      {"(-1) ** -1000", "1.0"},
  };
  for (const auto& c : cases) {
    // An EvalError is caught per row, so one wrongly refused expression is reported by name and
    // the remaining rows still run.
    try {
      EXPECT_EQ(_safe_eval(c.expression), c.value) << c.expression;
    } catch (const EvalError& error) {
      ADD_FAILURE() << c.expression << " failed: " << error.what();
    }
  }
}

struct Refused {
  const char* expression;
  const char* message;  // empty: any syntax error
};

// The limit is on the exponent's magnitude: 1000 and -1000 pass in the table above, while 1001,
// -1001 and the fractional 1000.5 are refused here. The wording for a zero divisor depends on the
// operator and on whether an operand is a fraction.
TEST(SafeEval, RefusesEverythingElseWithItsReason) {
  const Refused cases[] = {
      {"2 ** 1001", "Exponent too large"},
      {"2 ** -1001", "Exponent too large"},
      {"2.0 ** 1000.5", "Exponent too large"},
      {"abs(-3)", "Unsupported expression"},
      {"x + 1", "Unsupported expression"},
      {"1 < 2", "Unsupported expression"},
      {"1 and 2", "Unsupported expression"},
      {"'a' * 3", "Unsupported expression"},
      {"(1, 2)", "Unsupported expression"},
      {"[1][0]", "Unsupported expression"},
      {"__import__('os').system('id')", "Unsupported expression"},
      {"1 << 2", "Unsupported operator"},
      {"6 & 3", "Unsupported operator"},
      {"6 ^ 3", "Unsupported operator"},
      {"6 | 3", "Unsupported operator"},
      {"2 @ 3", "Unsupported operator"},
      {"~5", "Unsupported unary operator"},
      {"not 1", "Unsupported unary operator"},
      {"1 / 0", "division by zero"},
      {"1 // 0", "integer division or modulo by zero"},
      {"5 % 0", "integer division or modulo by zero"},
      {"1.0 / 0", "float division by zero"},
      {"0 ** -1", "0.0 cannot be raised to a negative power"},
      {"(-8) ** (1 / 3)", "Complex results are not supported"},
      {"10.0 ** 400", "Numerical result out of range"},
      {"", ""},
      {"   ", ""},
      {"1 +", ""},
      {"(1 + 2", ""},
      {"1 2", ""},
      {"012", ""},
      {"1e", ""},
      {"0x1f", ""},
      {"1 = 1", ""},
      {"3 $ 4", ""},
  };
  for (const auto& c : cases) {
    try {
      const std::string value = _safe_eval(c.expression);
      ADD_FAILURE() << "'" << c.expression << "' gave " << value;
    } catch (const EvalError& error) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // and the rest of the syntax message may vary.
      if (*c.message == '\0') {
        EXPECT_EQ(std::string(error.what()).rfind("invalid syntax", 0), 0u) << c.expression << ": " << error.what();
      } else {
        EXPECT_STREQ(error.what(), c.message) << c.expression;
      }
    }
  }
}

// Powers under the exponent limit can chain into numbers of billions of digits; the bound on
// integer size refuses them at once instead of exhausting memory.
TEST(SafeEval, StaysBoundedForChainedPowersAndDeepNesting) {
  // No single exponent here exceeds 1000, so the exponent limit cannot refuse these. In the first,
  // two powers give 2 ** 1000000, and the third would give 2 ** 1000000000.
  const char* huge[] = {"((2 ** 1000) ** 1000) ** 1000", "(10 ** 1000) ** 1000 * (10 ** 1000) ** 1000",
                        "(999 ** 999) ** 999"};
  for (const char* expression : huge) {
    EXPECT_THROW((void)_safe_eval(expression), EvalError) << expression;
  }
  // The size bound must still let 2 ** 1000000 through. The expected 2 follows from 2 ** 3 leaving
  // 1 modulo 7 and 1000000 leaving 1 modulo 3.
  EXPECT_EQ(_safe_eval("(2 ** 1000) ** 1000 % 7"), "2");

  // Excessive depth has to surface as an EvalError, since running out of stack would end the whole
  // test program. The last check keeps the limit from being too strict: 100 nested parentheses
  // must still work.
  const std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
  EXPECT_THROW((void)_safe_eval(deep), EvalError);
  EXPECT_THROW((void)_safe_eval(std::string(100000, '-') + "1"), EvalError);
  EXPECT_EQ(_safe_eval(std::string(100, '(') + "1" + std::string(100, ')')), "1");
}

}  // namespace
}  // namespace taskling
