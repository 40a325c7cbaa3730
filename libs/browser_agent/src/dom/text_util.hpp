#pragma once
// Small text helpers for the page text: white space the way a browser renders it, cuts that say
// they were made, and attributes written as briefly as HTML allows.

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
// Appends ` name=value` the way HTML allows it: quoted only when the value holds a blank or a
// character that would end or confuse it (double quotes inside become single ones), a bare
// ` name` for an empty value. The value's white space is collapsed and it is cut at `limit`.
void append_attribute(std::string& out, std::string_view name, std::string_view value, std::size_t limit);

}  // namespace qm::browser_agent::dom
