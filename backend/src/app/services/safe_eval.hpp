#pragma once
// Arithmetic for the model's "calculate" tool: numbers, parentheses, + - * / // % ** and unary
// signs, with the semantics of Python's numbers (exact integers of any size, IEEE doubles).

#include <stdexcept>
#include <string>
#include <string_view>

namespace taskling {

// Why an expression was refused or could not be evaluated; the message is for the log.
class EvalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Limits that keep any accepted expression cheap: integers stay below this many bits (chained
// powers under the exponent limit could otherwise need gigabytes), and nesting stays shallow
// enough for the recursive parser.
inline constexpr std::size_t safe_eval_max_integer_bits = 4'000'000;
inline constexpr int safe_eval_max_nesting = 200;

// The value as text: an integer in plain digits, a fraction in the shortest form that reads back
// to the same double, always with a fractional part or an exponent ("3.5", "2.0", "1e+16").
// Throws EvalError.
[[nodiscard]] std::string _safe_eval(std::string_view expression);

}  // namespace taskling
