#pragma once
// Reading results out of DuckDuckGo's HTML search page. Pure functions, so that saved pages test
// them.

#include <string>
#include <string_view>
#include <vector>

#include "app/services/web_search.hpp"

namespace taskling {

// The first five title links of the page, paired by position with the snippets, without those
// lacking a title or a URL.
[[nodiscard]] std::vector<SearchResult> parse_duckduckgo_page(std::string_view html);

// Markup replaced by blanks, character references decoded, white space collapsed and trimmed.
[[nodiscard]] std::string clean_html_text(std::string_view html);

// The target of a DuckDuckGo redirect link ("//duckduckgo.com/l/?uddg=<target>&..."), decoded once;
// any other link unchanged.
[[nodiscard]] std::string unwrap_duckduckgo_link(std::string_view href);

}  // namespace taskling
