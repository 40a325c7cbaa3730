/*
 * Evaluates an arithmetic expression by Python's rules and returns the result as text. The text
 * becomes tokens, Parser turns them into a tree of Node, evaluate walks the tree to a Value, and
 * the value is printed as an integer or in the manner of Python's float repr. Integers stay exact
 * through GMP, and become doubles when mixed with a float, divided with "/" or raised to a
 * negative power. Problems found on the way are thrown as EvalError, and limits on nesting,
 * exponents and integer size are checked before the expensive step where possible.
 */
#include "app/services/safe_eval.hpp"

#include <gmpxx.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <variant>
#include <vector>

namespace taskling {
namespace {

// ---------------------------------------------------------------------------------------------
// Tokens

enum class TokenKind { number, op, name, string, end };

struct Token {
  TokenKind kind;
  std::string text;
  bool is_float = false;
};

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void syntax_error(std::string_view detail) { throw EvalError("invalid syntax: " + std::string(detail)); }

std::size_t scan_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

// Advances `at` past the literal it returns. A dot or an exponent makes it a float, so "1", "1.5",
// ".5" and "2e-3" are all taken here, the last three as floats.
Token scan_number(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  bool is_float = false;
  at = scan_digits(text, at);
  if (at < text.size() && text[at] == '.') {
    is_float = true;
    at = scan_digits(text, at + 1);
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t digits_end = scan_digits(text, exponent);
    if (digits_end == exponent) syntax_error("malformed exponent in '" + std::string(text.substr(start)) + "'");
    is_float = true;
    at = digits_end;
  }
  // A letter or underscore right after the digits is refused, which covers "0x1F", "1_000" and
  // "10j" instead of splitting them into a number and a name.
  if (at < text.size() && is_name_char(text[at])) {
    syntax_error("unsupported number literal '" + std::string(text.substr(start, at - start + 1)) + "'");
  }
  std::string literal(text.substr(start, at - start));
  // "007" is refused while "0" and "00" are accepted, as in Python; floats such as "01.5" are not
  // affected.
  if (!is_float && literal.size() > 1 && literal[0] == '0' && literal.find_first_not_of('0') != std::string::npos) {
    syntax_error("leading zeros in decimal integer literals are not permitted");
  }
  return {TokenKind::number, std::move(literal), is_float};
}

// The list ends with one `end` token even for empty text, and the parser's lookahead depends on
// it.
std::vector<Token> tokenize(std::string_view text) {
  static constexpr std::string_view two_char_ops[] = {"**", "//", "<<", ">>", "<=", ">=", "==", "!="};
  static constexpr std::string_view one_char_ops = "+-*/%@&|^~<>(),.[]";
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
    } else if (is_digit(c) || (c == '.' && at + 1 < text.size() && is_digit(text[at + 1]))) {
      tokens.push_back(scan_number(text, at));
    } else if (is_name_start(c)) {
      const std::size_t start = at;
      while (at < text.size() && is_name_char(text[at])) ++at;
      tokens.push_back({TokenKind::name, std::string(text.substr(start, at - start))});
    } else if (c == '\'' || c == '"') {
      // Backslashes have no special meaning here: the string ends at the next matching quote. Its
      // content is never used, as strings are refused on evaluation.
      const std::size_t close = text.find(c, at + 1);
      if (close == std::string_view::npos) syntax_error("unterminated string literal");
      tokens.push_back({TokenKind::string, std::string(text.substr(at, close - at + 1))});
      at = close + 1;
    } else {
      bool matched = false;
      // Tried before the single characters, otherwise "**" would be read as two multiplications.
      for (const auto op : two_char_ops) {
        if (text.substr(at, 2) == op) {
          tokens.push_back({TokenKind::op, std::string(op)});
          at += 2;
          matched = true;
          break;
        }
      }
      if (matched) continue;
      if (one_char_ops.find(c) == std::string_view::npos) syntax_error("unexpected character '" + std::string(1, c) + "'");
      tokens.push_back({TokenKind::op, std::string(1, c)});
      ++at;
    }
  }
  tokens.push_back({TokenKind::end, ""});
  return tokens;
}

// ---------------------------------------------------------------------------------------------
// Syntax tree. Forms outside the accepted set still parse, as Python parses them, and are refused
// when evaluated, so the refusal names what is unsupported rather than reporting a syntax error.

struct Node {
  // For an unsupported node the text is just a label; evaluate throws on it without visiting
  // children, so the parser may drop parts such as call arguments.
  enum class Kind { number, binary, unary, unsupported } kind;
  std::string text;  // literal or operator
  bool is_float = false;
  std::unique_ptr<Node> left, right;
};
using NodePtr = std::unique_ptr<Node>;

NodePtr make(Node::Kind kind, std::string text, NodePtr left = nullptr, NodePtr right = nullptr) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  node->text = std::move(text);
  node->left = std::move(left);
  node->right = std::move(right);
  return node;
}

// Recursive descent with one method per precedence level, from `or` in expression down to literals
// in atom. Each method parses its operands through the next tighter level, so the tree's shape
// alone carries precedence and evaluate needs no knowledge of it.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  NodePtr parse() {
    if (peek().kind == TokenKind::end) syntax_error("empty expression");
    NodePtr node = expression();
    // Leftover tokens mean the text was not one expression: "1 2" parses the 1 and then fails
    // here.
    if (peek().kind != TokenKind::end) syntax_error("unexpected '" + peek().text + "'");
    return node;
  }

 private:
  // Looking past the end gives the last token, which is the `end` token, so lookahead needs no
  // bounds checks.
  const Token& peek(std::size_t ahead = 0) const { return tokens_[std::min(position_ + ahead, tokens_.size() - 1)]; }
  bool at_op(std::string_view op) const { return peek().kind == TokenKind::op && peek().text == op; }
  bool at_word(std::string_view word) const { return peek().kind == TokenKind::name && peek().text == word; }
  // Has no bounds check of its own. Callers look at the token first and none of them takes the
  // `end` token, which keeps the position inside the list.
  Token take() { return tokens_[position_++]; }
  void expect_op(std::string_view op) {
    if (!at_op(op)) syntax_error("expected '" + std::string(op) + "'");
    ++position_;
  }

  // Limits the parser's recursion so that deep nesting gives an EvalError rather than a stack
  // overflow. It counts each open expression, prefix operator and right operand of "**": "((1))"
  // reaches a depth of 3, one for the whole and one per pair of parentheses.
  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) {
      if (++depth > safe_eval_max_nesting) throw EvalError("Expression is nested too deeply");
    }
    ~DepthGuard() { --depth; }
  };

  NodePtr expression() {
    DepthGuard guard(depth_);
    NodePtr node = conjunction();
    while (at_word("or")) {
      take();
      node = make(Node::Kind::unsupported, "or", std::move(node), conjunction());
    }
    return node;
  }
  NodePtr conjunction() {
    NodePtr node = inversion();
    while (at_word("and")) {
      take();
      node = make(Node::Kind::unsupported, "and", std::move(node), inversion());
    }
    return node;
  }
  NodePtr inversion() {
    if (at_word("not")) {
      DepthGuard guard(depth_);
      take();
      // Binds more loosely than comparisons, so "not 1 < 2" negates the whole comparison. The node
      // is unary, and evaluate refuses it by its operator.
      return make(Node::Kind::unary, "not", inversion());
    }
    return comparison();
  }
  bool at_comparison() const {
    static constexpr std::string_view ops[] = {"<", ">", "<=", ">=", "==", "!="};
    for (const auto op : ops) {
      if (at_op(op)) return true;
    }
    // After an operand, "not" is an operator just when "in" follows; a lone "not" is left for
    // parse to report as unexpected.
    return at_word("in") || at_word("is") || (at_word("not") && peek(1).kind == TokenKind::name && peek(1).text == "in");
  }
  NodePtr comparison() {
    NodePtr node = binary_level(0);
    while (at_comparison()) {
      // "not in" and "is not" are two tokens, so the first word is consumed here and the second by
      // the next take.
      if (at_word("not") || (at_word("is") && peek(1).text == "not")) take();
      take();
      node = make(Node::Kind::unsupported, "compare", std::move(node), binary_level(0));
    }
    return node;
  }

  // Left-associative binary levels from | down to * / // % @.
  NodePtr binary_level(std::size_t level) {
    // Loosest operators first; a higher index binds tighter. In "1+2*3" the "+" level asks the "*"
    // level for its right operand and gets 2*3 whole.
    static const std::vector<std::vector<std::string_view>> levels = {
        {"|"}, {"^"}, {"&"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "//", "%", "@"}};
    if (level == levels.size()) return factor();
    NodePtr node = binary_level(level + 1);
    for (;;) {
      const auto& ops = levels[level];
      const auto op = std::find_if(ops.begin(), ops.end(), [&](std::string_view o) { return at_op(o); });
      if (op == ops.end()) return node;
      take();
      // The tree so far becomes the left child, which makes "8-3-2" come out as (8-3)-2 = 3.
      node = make(Node::Kind::binary, std::string(*op), std::move(node), binary_level(level + 1));
    }
  }

  NodePtr factor() {
    if (at_op("-") || at_op("+") || at_op("~")) {
      DepthGuard guard(depth_);
      std::string op = take().text;
      return make(Node::Kind::unary, std::move(op), factor());
    }
    return power();
  }

  // The right operand of ** is a factor, so 2**-1 parses and -2**2 is -(2**2).
  NodePtr power() {
    NodePtr base = primary();
    if (!at_op("**")) return base;
    take();
    DepthGuard guard(depth_);
    // Parsing the right side through factor, which leads back here, groups from the right:
    // "2**3**2" is 2**9 = 512.
    return make(Node::Kind::binary, "**", std::move(base), factor());
  }

  NodePtr primary() {
    NodePtr node = atom();
    for (;;) {
      if (at_op("(")) {
        take();
        // Arguments are parsed for their syntax and thrown away. A comma before the closing
        // parenthesis is allowed.
        while (!at_op(")")) {
          (void)expression();
          if (!at_op(",")) break;
          take();
        }
        expect_op(")");
        node = make(Node::Kind::unsupported, "call", std::move(node));
      } else if (at_op(".")) {
        take();
        if (peek().kind != TokenKind::name) syntax_error("expected a name after '.'");
        take();
        node = make(Node::Kind::unsupported, "attribute", std::move(node));
      } else if (at_op("[")) {
        take();
        (void)expression();
        expect_op("]");
        node = make(Node::Kind::unsupported, "subscript", std::move(node));
      } else {
        return node;
      }
    }
  }

  NodePtr atom() {
    // The reference stays valid after take(), which moves the position and leaves the token list
    // unchanged.
    const Token& token = peek();
    switch (token.kind) {
      case TokenKind::number: {
        auto node = make(Node::Kind::number, token.text);
        node->is_float = token.is_float;
        take();
        return node;
      }
      case TokenKind::name:
        if (token.text == "not" || token.text == "and" || token.text == "or" || token.text == "in" ||
            token.text == "is") {
          syntax_error("unexpected '" + token.text + "'");
        }
        take();
        return make(Node::Kind::unsupported, "name");
      // Neighbouring string literals count as one, as Python joins them.
      case TokenKind::string:
        while (peek().kind == TokenKind::string) take();
        return make(Node::Kind::unsupported, "string");
      case TokenKind::op:
        if (token.text == "(") {
          take();
          if (at_op(")")) {
            take();
            return make(Node::Kind::unsupported, "tuple");
          }
          NodePtr inner = expression();
          // A comma is what makes a tuple: "(1)" returns the inner node itself, while "(1,)" and
          // "(1, 2)" become unsupported nodes.
          bool tuple = false;
          while (at_op(",")) {
            take();
            tuple = true;
            if (!at_op(")")) (void)expression();
          }
          expect_op(")");
          return tuple ? make(Node::Kind::unsupported, "tuple") : std::move(inner);
        }
        if (token.text == "[") {
          take();
          while (!at_op("]")) {
            (void)expression();
            if (!at_op(",")) break;
            take();
          }
          expect_op("]");
          return make(Node::Kind::unsupported, "list");
        }
        syntax_error("unexpected '" + token.text + "'");
      case TokenKind::end:
        syntax_error("unexpected end of expression");
    }
    syntax_error("unexpected token");
  }

  std::vector<Token> tokens_;
  std::size_t position_ = 0;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Values: exact integers or doubles, combined as Python combines them.

using Value = std::variant<mpz_class, double>;

// The length of the absolute value in binary digits; zero counts as 1.
std::size_t bits(const mpz_class& value) { return mpz_sizeinbase(value.get_mpz_t(), 2); }

void check_size(const mpz_class& value) {
  if (bits(value) > safe_eval_max_integer_bits) throw EvalError("Result is too large");
}

// Correctly rounded, as float(int) is: through the decimal text, which strtod rounds exactly.
double to_double(const mpz_class& value) {
  // Up to 53 bits fit a double exactly. Beyond that get_d would cut off the extra bits instead of
  // rounding, hence the way through text.
  if (bits(value) <= 53) return value.get_d();
  const std::string text = value.get_str();
  errno = 0;
  const double result = std::strtod(text.c_str(), nullptr);
  if (errno == ERANGE || std::isinf(result)) throw EvalError("int too large to convert to float");
  return result;
}

double to_double(const Value& value) {
  return std::holds_alternative<double>(value) ? std::get<double>(value) : to_double(std::get<mpz_class>(value));
}

// int / int rounded once to the nearest double: enough exact digits of the quotient plus a sticky
// digit for a non-zero remainder make strtod's correct rounding the quotient's correct rounding.
double true_divide(const mpz_class& numerator, const mpz_class& denominator) {
  if (denominator == 0) throw EvalError("division by zero");
  // Both operands are exact doubles here, so the one hardware division is also the one rounding.
  if (bits(numerator) <= 53 && bits(denominator) <= 53) return numerator.get_d() / denominator.get_d();
  const mpz_class a = abs(numerator), b = abs(denominator);
  const long digits_a = static_cast<long>(mpz_sizeinbase(a.get_mpz_t(), 10));
  const long digits_b = static_cast<long>(mpz_sizeinbase(b.get_mpz_t(), 10));
  // Scales the numerator so that the integer quotient has about 40 digits or more, well above the
  // 17 that identify a double.
  const long scale = std::max(0L, 40 + digits_b - digits_a);
  mpz_class power_of_ten;
  mpz_ui_pow_ui(power_of_ten.get_mpz_t(), 10, static_cast<unsigned long>(scale));
  mpz_class quotient, remainder;
  mpz_tdiv_qr(quotient.get_mpz_t(), remainder.get_mpz_t(), mpz_class(a * power_of_ten).get_mpz_t(), b.get_mpz_t());
  // The sticky digit adds one decimal place, so the exponent is scale + 1. A quotient 333...3 with
  // a remainder is passed on as 333...31, slightly above the cut-off value, and so cannot be
  // mistaken for an exact tie.
  std::string text = quotient.get_str() + (remainder != 0 ? "1" : "0") + "e-" + std::to_string(scale + 1);
  errno = 0;
  double result = std::strtod(text.c_str(), nullptr);
  if (std::isinf(result)) throw EvalError("integer division result too large for a float");
  return (sgn(numerator) * sgn(denominator) < 0) ? -result : result;
}

struct FloatDivMod {
  double quotient, remainder;
};

// Python's float floor division and modulo: the remainder takes the divisor's sign.
FloatDivMod float_divmod(double left, double right) {
  if (right == 0.0) throw EvalError("float floor division or modulo by zero");
  double mod = std::fmod(left, right);
  double div = (left - mod) / right;
  if (mod != 0.0) {
    // For -7.0 and 3.0, fmod gives -1 and div is -2. The signs differ, so the remainder becomes 2
    // and the quotient -3, and -3*3 + 2 is -7 again.
    if ((right < 0) != (mod < 0)) {
      mod += right;
      div -= 1.0;
    }
  } else {
    // A zero remainder also takes the divisor's sign: 6.0 % -3.0 is -0.0.
    mod = std::copysign(0.0, right);
  }
  double floordiv;
  if (div != 0.0) {
    floordiv = std::floor(div);
    // div should be whole, but rounding may leave it just below an integer; floor would then be
    // one too low, and this puts it back.
    if (div - floordiv > 0.5) floordiv += 1.0;
  } else {
    floordiv = std::copysign(0.0, left / right);
  }
  return {floordiv, mod};
}

double float_power(double base, double exponent) {
  // Comes before the other checks, so a zero exponent gives 1.0 for any base, NaN included.
  if (exponent == 0.0) return 1.0;
  if (base == 0.0 && exponent < 0.0) throw EvalError("0.0 cannot be raised to a negative power");
  // A negative base with a fractional exponent, such as (-8.0)**0.5, has no real result, and
  // std::pow would return NaN.
  if (base < 0.0 && std::isfinite(exponent) && exponent != std::floor(exponent)) {
    throw EvalError("Complex results are not supported");
  }
  const double result = std::pow(base, exponent);
  // Infinity from finite operands is an overflow and is refused; an infinite operand may still
  // yield infinity.
  if (std::isinf(result) && std::isfinite(base) && std::isfinite(exponent)) throw EvalError("Numerical result out of range");
  return result;
}

Value integer_binary(const std::string& op, const mpz_class& left, const mpz_class& right) {
  mpz_class result;
  if (op == "+") {
    result = left + right;
  } else if (op == "-") {
    result = left - right;
  } else if (op == "*") {
    // The product of an m-bit and an n-bit number has m+n-1 or m+n bits. This refuses it before
    // multiplying when even the smaller count is over the limit; the borderline case is left to
    // check_size.
    if (bits(left) + bits(right) > safe_eval_max_integer_bits + 1) throw EvalError("Result is too large");
    result = left * right;
  } else if (op == "/") {
    return true_divide(left, right);
  } else if (op == "//" || op == "%") {
    if (right == 0) throw EvalError("integer division or modulo by zero");
    // Flooring division: the remainder has the divisor's sign (-7 % 3 == 2, 7 % -3 == -2).
    if (op == "//") {
      mpz_fdiv_q(result.get_mpz_t(), left.get_mpz_t(), right.get_mpz_t());
    } else {
      mpz_fdiv_r(result.get_mpz_t(), left.get_mpz_t(), right.get_mpz_t());
    }
  } else {  // "**"
    // A negative exponent leaves the integers: 2**-1 is the double 0.5.
    if (right < 0) {
      if (left == 0) throw EvalError("0.0 cannot be raised to a negative power");
      return float_power(to_double(left), to_double(right));
    }
    // Fits because evaluate has already refused exponents above 1000; calling this function
    // without that check could cut the exponent short.
    const unsigned long exponent = right.get_ui();
    // An upper estimate made before the costly power: 2 has 2 bits, so 2**100 is counted as 200
    // bits though it needs 101. Bases 0, 1 and -1 cannot grow and skip it.
    if (abs(left) > 1 && bits(left) * exponent > safe_eval_max_integer_bits) throw EvalError("Result is too large");
    mpz_pow_ui(result.get_mpz_t(), left.get_mpz_t(), exponent);
  }
  check_size(result);
  return result;
}

Value float_binary(const std::string& op, double left, double right) {
  // Sums, differences and products that overflow return infinity without an error, unlike
  // float_power.
  if (op == "+") return left + right;
  if (op == "-") return left - right;
  if (op == "*") return left * right;
  if (op == "/") {
    if (right == 0.0) throw EvalError("float division by zero");
    return left / right;
  }
  if (op == "//") return float_divmod(left, right).quotient;
  if (op == "%") return float_divmod(left, right).remainder;
  return float_power(left, right);
}

// Has to match what integer_binary and float_binary handle, since both treat an operator they have
// not recognised as "**".
bool is_supported_binary(const std::string& op) {
  return op == "+" || op == "-" || op == "*" || op == "/" || op == "//" || op == "%" || op == "**";
}

Value evaluate(const Node& node) {
  switch (node.kind) {
    case Node::Kind::number: {
      if (node.is_float) {
        errno = 0;
        return std::strtod(node.text.c_str(), nullptr);  // overflowing literals are inf, as in Python
      }
      // A decimal digit carries more than three bits, so a literal with more digits than a third
      // of the bit limit is refused before GMP converts it.
      if (node.text.size() > safe_eval_max_integer_bits / 3) throw EvalError("Result is too large");
      return mpz_class(node.text, 10);
    }
    case Node::Kind::unary: {
      // Refused before the operand is evaluated, so "~(1/0)" reports the operator and not the
      // division.
      if (node.text != "-" && node.text != "+") throw EvalError("Unsupported unary operator");
      Value operand = evaluate(*node.left);
      if (node.text == "+") return operand;
      if (auto* integer = std::get_if<mpz_class>(&operand)) return mpz_class(-*integer);
      return -std::get<double>(operand);
    }
    case Node::Kind::binary: {
      if (!is_supported_binary(node.text)) throw EvalError("Unsupported operator");
      const Value left = evaluate(*node.left);
      const Value right = evaluate(*node.right);
      if (node.text == "**") {
        // Applies to integers and floats in both directions: 1000 and -1000 pass, 1001 does not.
        // integer_binary depends on it for its conversion of the exponent.
        const bool too_large = std::holds_alternative<mpz_class>(right)
                                   ? abs(std::get<mpz_class>(right)) > 1000
                                   : std::fabs(std::get<double>(right)) > 1000.0;
        if (too_large) throw EvalError("Exponent too large");
      }
      if (std::holds_alternative<mpz_class>(left) && std::holds_alternative<mpz_class>(right)) {
        return integer_binary(node.text, std::get<mpz_class>(left), std::get<mpz_class>(right));
      }
      // One float operand turns the other into a double, and an integer beyond the double range
      // throws in to_double.
      return float_binary(node.text, to_double(left), to_double(right));
    }
    case Node::Kind::unsupported:
      throw EvalError("Unsupported expression");
  }
  throw EvalError("Unsupported expression");
}

// Python's repr of a float: shortest round-trip digits; scientific notation when the decimal
// point would sit more than 16 places right or 4 places left of the first digit.
std::string format_double(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double.
  // 1234.5 comes as "1.2345e+03", so digits is "12345", exponent 3 and point 4, and the output is
  // "1234.5".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const auto e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is skipped; a minus is left for it to read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());

  std::string out = std::signbit(value) ? "-" : "";
  // 1e15 has point 16 and is written out in full, 1e16 has 17 and becomes "1e+16". At the small
  // end 0.0001 has point -3 and stays, while 0.00001 has -4 and becomes "1e-05".
  if (point <= -4 || point > 16) {
    out += digits[0];
    if (count > 1) out += "." + digits.substr(1);
    const int shown = point - 1;
    out += shown < 0 ? "e-" : "e+";
    const std::string magnitude = std::to_string(std::abs(shown));
    out += (magnitude.size() < 2 ? "0" : "") + magnitude;
  } else if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (point >= count) {
    out += digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string _safe_eval(std::string_view expression) {
  // The whole text is parsed before anything is evaluated, so a syntax error at the end is
  // reported ahead of an unsupported form at the start.
  const NodePtr tree = Parser(tokenize(expression)).parse();
  const Value value = evaluate(*tree);
  // The type decides the form: "7//2" gives "3", while "6/2" gives "3.0" because true division
  // produces a double.
  if (const auto* integer = std::get_if<mpz_class>(&value)) return integer->get_str();
  return format_double(std::get<double>(value));
}

}  // namespace taskling
