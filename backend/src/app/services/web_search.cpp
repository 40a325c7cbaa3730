/*
 * Runs a web search as one HTTP POST to a provider and turns the answer into a list of results.
 * web_search() tries Tavily when a key is set; any standard exception there, whether from the
 * request, the status or the parsing, leads on to DuckDuckGo, whose own failures reach the caller.
 * Both requests carry the same time limit and the caller's stop token.
 */
#include "app/services/web_search.hpp"

#include <chrono>
#include <stdexcept>

#include "app/llm/environment.hpp"
#include "app/llm/text.hpp"
#include "app/services/duckduckgo_page.hpp"
#include "qm/log.hpp"
#include "qm/net/client.hpp"

namespace taskling {

namespace {

const qm::log::Logger log{"app.services.web_search"};

// Applies to each request, so DuckDuckGo starts with a fresh 20 seconds after a Tavily timeout.
constexpr std::chrono::milliseconds search_time_limit = std::chrono::seconds(20);
constexpr std::size_t max_results = 5;

// Reads loosely typed members: missing or null gives an empty text, a number such as 42 gives
// "42", and a string loses its surrounding white space.
std::string text_of(const nlohmann::json& entry, const char* name) {
  const auto found = entry.find(name);
  if (found == entry.end() || found->is_null()) return {};
  return std::string(trim_white_space(found->is_string() ? found->get<std::string>() : found->dump()));
}

// A redirect status such as 302 counts as a failure as well.
void check_status(std::string_view service, const qm::net::ClientResponse& response) {
  if (response.status < 200 || response.status > 299) {
    throw std::runtime_error(std::string(service) + " answered with status " + std::to_string(response.status));
  }
}

qm::net::awaitable<std::vector<SearchResult>> search_tavily(const std::string& api_key, const std::string& query,
                                                            std::stop_token stop) {
  const nlohmann::json body = {{"api_key", api_key}, {"query", query}, {"search_depth", "basic"}, {"max_results", 5}};
  // The replace handler swaps invalid UTF-8 in the query for a substitute character; by default
  // dump() would throw.
  qm::net::ClientRequest request{
      .method = "POST",
      .url = service_address("TAVILY_BASE_URL", "https://api.tavily.com") + "/search",
      .headers = {{"content-type", "application/json"}},
      .body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
      .timeout = search_time_limit,
      .stop = std::move(stop),
  };
  // Built before the co_await: GCC 12 mis-compiles braced initialisers inside one.
  const qm::net::ClientResponse response = co_await qm::net::fetch(std::move(request));
  check_status("Tavily", response);
  const nlohmann::json answer = nlohmann::json::parse(response.body);
  const auto entries = answer.find("results");
  // An empty list is a valid answer: it is returned as no results and does not lead to DuckDuckGo.
  if (entries == answer.end() || !entries->is_array()) throw std::runtime_error("Tavily's answer has no results list");
  std::vector<SearchResult> results;
  for (const nlohmann::json& entry : *entries) {
    if (!entry.is_object()) continue;
    SearchResult result{text_of(entry, "title"), text_of(entry, "url"), text_of(entry, "content")};
    // Skipped entries do not count towards the limit: of seven entries, two of them without a
    // title, the other five are kept.
    if (!result.title.empty() && !result.url.empty() && results.size() < max_results) results.push_back(std::move(result));
  }
  co_return results;
}

qm::net::awaitable<std::vector<SearchResult>> search_duckduckgo(const std::string& query, std::stop_token stop) {
  // The query is percent-encoded because a raw ampersand in it would start another form field.
  qm::net::ClientRequest request{
      .method = "POST",
      .url = service_address("DUCKDUCKGO_BASE_URL", "https://html.duckduckgo.com") + "/html/",
      .headers = {{"user-agent", "Mozilla/5.0"}, {"content-type", "application/x-www-form-urlencoded"}},
      .body = "q=" + qm::net::percent_encode(query),
      .timeout = search_time_limit,
      .stop = std::move(stop),
  };
  const qm::net::ClientResponse response = co_await qm::net::fetch(std::move(request));
  check_status("DuckDuckGo", response);
  co_return parse_duckduckgo_page(response.body);
}

}  // namespace

nlohmann::ordered_json SearchResult::to_json() const {
  return {{"title", title}, {"url", url}, {"snippet", snippet}};
}

qm::net::awaitable<std::vector<SearchResult>> web_search(std::string query, std::stop_token stop) {
  // The key is looked up at each search, so a change in the environment takes effect without a
  // restart.
  if (const std::optional<std::string> api_key = environment_value("TAVILY_API_KEY")) {
    try {
      // Awaited inside the try, so that a failure surfaces here and is caught. The token is
      // copied, not moved, because the fallback still needs it.
      co_return co_await search_tavily(*api_key, query, stop);
    } catch (const std::exception& error) {
      // DuckDuckGo takes over; the reason only matters when debugging a provider.
      log.debug("Tavily search failed, using DuckDuckGo: %s", error.what());
    }
  }
  // Stands after the handler because C++ allows no co_await inside a catch block.
  co_return co_await search_duckduckgo(query, std::move(stop));
}

}  // namespace taskling
