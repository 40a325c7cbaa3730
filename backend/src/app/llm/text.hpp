#pragma once
// Text helpers for what models and web pages send: UTF-8 that may hold any white space, where
// lengths count characters, not bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace taskling {

// Without white space (ASCII and Unicode's, such as U+00A0) at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// Every run of white space replaced by one blank, and trimmed.
[[nodiscard]] std::string collapse_white_space(std::string_view text);

// The number of characters (code points) of UTF-8 text; a stray byte counts as one.
[[nodiscard]] std::size_t count_characters(std::string_view text);

}  // namespace taskling
