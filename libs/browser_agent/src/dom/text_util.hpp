#pragma once
// Small text helpers for the page text: white space the way a browser renders it, and cuts that
// say they were made.

#include <string>
#include <string_view>
#include <vector>

namespace qm::browser_agent::dom {

// Runs of white space become one blank; none at either end.
[[nodiscard]] std::string collapse_whitespace(std::string_view text);
// Appends the words of `text` to `out`, with one blank between the old and the new words.
void append_words(std::string& out, std::string_view text);
[[nodiscard]] std::vector<std::string_view> split_words(std::string_view text);
// At most `limit` bytes, cut on a UTF-8 character boundary, with "…" when cut.
[[nodiscard]] std::string truncate_text(std::string_view text, std::size_t limit);

}  // namespace qm::browser_agent::dom
