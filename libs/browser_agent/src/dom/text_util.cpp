/*
 * Collapses white space, splits and shortens text, and writes attributes for the page text.
 * append_attribute builds on the others: it collapses the value, cuts it, and only then decides
 * about quotes.
 */
#include "text_util.hpp"

#include <algorithm>

namespace qm::browser_agent::dom {

namespace {

bool blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f'; }

}  // namespace

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  append_words(out, text);
  return out;
}

void append_words(std::string& out, std::string_view text) {
  // A blank is owed, not written, until the next word starts, so trailing white space leaves
  // nothing. Appending " a  b " to "x" gives "x a b".
  bool gap = !out.empty();
  for (const char c : text) {
    if (blank(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out += c;
  }
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < text.size()) {
    while (start < text.size() && blank(text[start])) ++start;
    std::size_t end = start;
    while (end < text.size() && !blank(text[end])) ++end;
    // White space at the end of the text leaves an empty range, which is not a word.
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

std::string truncate_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Step back over UTF-8 continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

void append_attribute(std::string& out, std::string_view name, std::string_view value, std::size_t limit) {
  out += ' ';
  out += name;
  std::string clean = truncate_text(collapse_whitespace(value), limit);
  if (clean.empty()) return;
  out += '=';
  // Collapsing has turned tabs and line breaks into blanks, so a blank is the only white space to
  // look for.
  if (clean.find_first_of(" \"'=<>`") == std::string::npos) {
    out += clean;
    return;
  }
  // Inner double quotes would end the value early, so they become single ones.
  std::replace(clean.begin(), clean.end(), '"', '\'');
  out += '"' + clean + '"';
}

}  // namespace qm::browser_agent::dom
