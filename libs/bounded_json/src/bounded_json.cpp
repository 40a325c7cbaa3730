/*
 * Scans the text once, without recursion or building a value, and throws at the first limit it
 * crosses.
 */
#include "qm/bounded_json.hpp"

namespace qm::bounded_json {

void check_limits(std::string_view text, const Limits& limits) {
  if (text.size() > limits.max_bytes) {
    throw ReadError(ReadError::Kind::too_large, "the JSON text has " + std::to_string(text.size()) +
                                                    " bytes, more than the " + std::to_string(limits.max_bytes) +
                                                    " allowed");
  }
  // Only nesting is tracked; whether the text is JSON at all is the parser's business.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limits.max_depth) {
        throw ReadError(ReadError::Kind::too_deep, "the JSON text nests arrays and objects deeper than " +
                                                       std::to_string(limits.max_depth) + " levels (at byte " +
                                                       std::to_string(at) + ")");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The check for zero above keeps stray closers from wrapping the unsigned depth round to a
      // huge value.
      --depth;
    }
  }
}

}  // namespace qm::bounded_json
