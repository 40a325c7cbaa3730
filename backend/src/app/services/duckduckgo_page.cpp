#include "app/services/duckduckgo_page.hpp"

#include <re2/re2.h>

#include <array>
#include <cctype>

#include "app/llm/text.hpp"
#include "app/services/html_character_references.hpp"
#include "qm/net/http.hpp"

namespace taskling {
namespace {

constexpr std::size_t max_results = 5;

// Case-insensitive, "." across line breaks; Latin-1 so that every byte of a page, valid UTF-8 or
// not, is one character and captures are plain byte ranges.
RE2::Options page_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(false);
  options.set_dot_nl(true);
  options.set_log_errors(false);
  return options;
}

const RE2& title_link_pattern() {
  static const RE2 pattern(R"re(<a\s[^>]*class="result__a"[^>]*\shref="([^"]*)"[^>]*>(.*?)</a>)re", page_options());
  return pattern;
}

const RE2& snippet_pattern() {
  static const RE2 pattern(
      R"re(<a\s[^>]*class="result__snippet"[^>]*>(.*?)</a>|<div\s[^>]*class="result__snippet"[^>]*>(.*?)</div>)re",
      page_options());
  return pattern;
}

const RE2& tag_pattern() {
  static const RE2 pattern(R"re(<[^>]*>)re", page_options());
  return pattern;
}

// Every match of the pattern in page order, with its capture groups (an unmatched group empty).
template <std::size_t Groups>
std::vector<std::array<std::string_view, Groups>> all_matches(const RE2& pattern, std::string_view text) {
  std::vector<std::array<std::string_view, Groups>> matches;
  std::array<re2::StringPiece, Groups + 1> groups;
  std::size_t position = 0;
  while (position <= text.size() &&
         pattern.Match(text, position, text.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
    std::array<std::string_view, Groups> captured;
    for (std::size_t i = 0; i < Groups; ++i) captured[i] = std::string_view(groups[i + 1].data(), groups[i + 1].size());
    matches.push_back(captured);
    const auto end = static_cast<std::size_t>(groups[0].data() + groups[0].size() - text.data());
    position = groups[0].empty() ? end + 1 : end;
  }
  return matches;
}

// The path and query of a link, which may have a scheme, start with "//" or be relative.
struct LinkParts {
  std::string_view path;
  std::string_view query;
  bool has_query = false;
};

LinkParts split_link(std::string_view link) {
  if (const std::size_t fragment = link.find('#'); fragment != std::string_view::npos) link = link.substr(0, fragment);
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (const std::size_t colon = link.find(':'); colon != std::string_view::npos && colon > 0 &&
                                                std::isalpha(static_cast<unsigned char>(link[0]))) {
    const std::string_view scheme = link.substr(0, colon);
    if (scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
        std::string_view::npos) {
      link.remove_prefix(colon + 1);
    }
  }
  if (link.starts_with("//")) {
    const std::size_t authority_end = link.find_first_of("/?", 2);
    link = authority_end == std::string_view::npos ? std::string_view{} : link.substr(authority_end);
  }
  LinkParts parts;
  const std::size_t question = link.find('?');
  parts.path = link.substr(0, question);
  if (question != std::string_view::npos) {
    parts.query = link.substr(question + 1);
    parts.has_query = true;
  }
  return parts;
}

}  // namespace

std::string clean_html_text(std::string_view html) {
  std::string text(html);
  RE2::GlobalReplace(&text, tag_pattern(), " ");
  return collapse_white_space(decode_html_character_references(text));
}

std::string unwrap_duckduckgo_link(std::string_view href) {
  const LinkParts parts = split_link(href);
  if (parts.path != "/l/" || !parts.has_query || parts.query.empty()) return std::string(href);
  for (const auto& [name, value] : qm::net::parse_form(parts.query)) {
    // A parameter without a value counts as absent, as for any form field left blank.
    if (name == "uddg" && !value.empty()) return value;
  }
  return std::string(href);
}

std::vector<SearchResult> parse_duckduckgo_page(std::string_view html) {
  const auto links = all_matches<2>(title_link_pattern(), html);
  const auto snippets = all_matches<2>(snippet_pattern(), html);
  std::vector<SearchResult> results;
  for (std::size_t i = 0; i < links.size() && i < max_results; ++i) {
    SearchResult result;
    result.title = clean_html_text(links[i][1]);
    result.url = unwrap_duckduckgo_link(trim_white_space(links[i][0]));
    if (i < snippets.size()) {
      // Exactly one of the two alternatives (anchor or div) took part in the match.
      const std::string_view inner = snippets[i][0].data() != nullptr ? snippets[i][0] : snippets[i][1];
      result.snippet = clean_html_text(inner);
    }
    if (!result.title.empty() && !result.url.empty()) results.push_back(std::move(result));
  }
  return results;
}

}  // namespace taskling
