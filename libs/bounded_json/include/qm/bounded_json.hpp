#pragma once
// JSON that comes from outside (a request body, a socket frame, a token, another service's
// answer), read with bounds on its size and nesting. nlohmann's parser and destructor do not
// recurse, but copying, comparing and printing a document do: a few hundred kilobytes nested
// 100,000 levels deep overflow the stack of whatever walks the document next. The bounds are
// checked on the text, before any value exists, so such input is refused with a message instead.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::bounded_json {

struct Limits {
  // Arrays and objects inside one another; far above any document people or programs write.
  std::size_t max_depth = 128;
  std::size_t max_bytes = 16 * 1024 * 1024;
};

class ReadError : public std::runtime_error {
 public:
  enum class Kind { malformed, too_deep, too_large };
  ReadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  [[nodiscard]] Kind kind() const { return kind_; }
  // The status that refuses such a text in an HTTP answer: 413 when too large, else 400.
  [[nodiscard]] int http_status() const { return kind_ == Kind::too_large ? 413 : 400; }

 private:
  Kind kind_;
};

// Throws ReadError (too_large, too_deep) naming the limit and, for depth, the byte offset where
// the text crossed it. Brackets inside strings do not count.
void check_limits(std::string_view text, const Limits& limits = {});

// The document, or ReadError: too large, too deep, or malformed with the parser's own message,
// which names the line and column. A number beyond a double's range ("1e999") is malformed too:
// the parser throws out_of_range for it, not parse_error.
template <class Json = nlohmann::json>
[[nodiscard]] Json parse(std::string_view text, const Limits& limits = {}) {
  check_limits(text, limits);
  try {
    return Json::parse(text);
  } catch (const typename Json::exception& error) {
    throw ReadError(ReadError::Kind::malformed, error.what());
  }
}

}  // namespace qm::bounded_json
