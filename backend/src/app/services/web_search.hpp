#pragma once
// The model's web search: Tavily when a key is configured, DuckDuckGo's HTML page otherwise or
// when Tavily fails.

#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/net/asio.hpp"

namespace taskling {

struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;

  [[nodiscard]] nlohmann::ordered_json to_json() const;
};

// At most five results in the provider's order, each with a title and a URL. Reads TAVILY_API_KEY,
// TAVILY_BASE_URL and DUCKDUCKGO_BASE_URL at every call. Throws when DuckDuckGo fails, and at once
// when a stop is requested on `stop`.
[[nodiscard]] qm::net::awaitable<std::vector<SearchResult>> web_search(std::string query, std::stop_token stop = {});

}  // namespace taskling
