/*
 * Checks web_search against two scripted fake services and the requests they record. With
 * TAVILY_API_KEY set, Tavily is asked first and DuckDuckGo only when that call fails; without a
 * key the query goes straight to DuckDuckGo, whose failure reaches the caller as an exception. The
 * key and the replies must be in place before search(), which runs the coroutine to its end, and
 * the recorded requests are read afterwards.
 */
#include "app/services/web_search.hpp"

#include <gtest/gtest.h>

#include "fake_services_fixture.hpp"

namespace taskling {
namespace {

using nlohmann::json;
using qm::fakes::Reply;

const std::string duckduckgo_page =
    R"(<div class="result"><a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fddg.example%2F">DDG hit</a>
<a class="result__snippet" href="x">From DuckDuckGo</a></div>)";

class WebSearchTest : public testing::FakeServicesTest {
 protected:
  std::vector<SearchResult> search(std::string query) { return run(web_search(std::move(query))); }
  void script_duckduckgo() {
    fakes_.script("duckduckgo", {.headers = {{"content-type", "text/html"}}, .body = duckduckgo_page});
  }
};

TEST_F(WebSearchTest, TavilyAnswersWhenAKeyIsSet) {
  environment_.set("TAVILY_API_KEY", "tvly-key-1");
  // Of four entries two survive: the second lacks a URL and the third a title. The null content of
  // the last one doesn't drop it but gives an empty snippet.
  fakes_.script("tavily", Reply::json({{"results",
                                        {{{"title", "  Paris  "}, {"url", "https://paris.example"}, {"content", " Capital "}},
                                         {{"title", "No URL"}, {"content", "dropped"}},
                                         {{"url", "https://no-title.example"}},
                                         {{"title", "Lyon"}, {"url", "https://lyon.example"}, {"content", nullptr}}}}}));
  const auto results = search("capital of France");

  // Fatal on a mismatch, because the lines below index into the results.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].title, "Paris");
  EXPECT_EQ(results[0].url, "https://paris.example");
  EXPECT_EQ(results[0].snippet, "Capital");
  EXPECT_EQ(results[1].title, "Lyon");
  EXPECT_EQ(results[1].snippet, "");
  // Compared as text, so the member order title, url, snippet is checked too.
  EXPECT_EQ(results[1].to_json().dump(), R"({"title":"Lyon","url":"https://lyon.example","snippet":""})");

  const auto sent = fakes_.requests("tavily");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/search");
  // The key travels in the JSON body, and the whole body is compared, so an added member would
  // fail here.
  EXPECT_EQ(sent[0].json(), (json{{"api_key", "tvly-key-1"},
                                  {"query", "capital of France"},
                                  {"search_depth", "basic"},
                                  {"max_results", 5}}));
  EXPECT_TRUE(fakes_.requests("duckduckgo").empty());
}

TEST_F(WebSearchTest, AnEmptyTavilyAnswerIsKeptWithoutAskingDuckDuckGo) {
  environment_.set("TAVILY_API_KEY", "tvly-key-1");
  // An empty list is a valid answer. It differs from a reply with no results list, which counts as
  // a failure and hands over to DuckDuckGo.
  fakes_.script("tavily", Reply::json({{"results", json::array()}}));
  EXPECT_TRUE(search("nothing").empty());
  EXPECT_TRUE(fakes_.requests("duckduckgo").empty());
}

TEST_F(WebSearchTest, AFailingTavilyCallHandsOverToDuckDuckGo) {
  struct Case {
    const char* name;
    Reply tavily;
  };
  // Three ways to fail: an error status, a body that doesn't parse, and valid JSON without the
  // expected list.
  const Case cases[] = {
      {"status 401", Reply::json({{"detail", "Unauthorized"}}, 401)},
      {"not JSON", {.body = "<html>oops</html>"}},
      {"no results list", Reply::json({{"answer", "x"}})},
  };
  environment_.set("TAVILY_API_KEY", "tvly-key-1");
  for (const Case& c : cases) {
    // Clears the requests of the previous case, so that the count of one Tavily call holds for
    // each case. Both replies must then be scripted again.
    fakes_.reset();
    fakes_.script("tavily", c.tavily);
    script_duckduckgo();
    const auto results = search("q");
    ASSERT_EQ(results.size(), 1u) << c.name;
    EXPECT_EQ(results[0].url, "https://ddg.example/") << c.name;
    EXPECT_EQ(fakes_.requests("tavily").size(), 1u) << c.name;
  }
}

TEST_F(WebSearchTest, WithoutAKeyDuckDuckGoGetsAFormPostAsABrowserWould) {
  script_duckduckgo();
  // The ampersand and the accented letters need escaping in a form body. Sent raw, the ampersand
  // would split the query into two fields.
  const auto results = search("caf\xc3\xa9 & cr\xc3\xa8me");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].title, "DDG hit");
  EXPECT_EQ(results[0].snippet, "From DuckDuckGo");
  EXPECT_TRUE(fakes_.requests("tavily").empty());

  const auto sent = fakes_.requests("duckduckgo");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/html/");
  EXPECT_EQ(sent[0].header("user-agent"), "Mozilla/5.0");
  EXPECT_EQ(sent[0].header("content-type"), "application/x-www-form-urlencoded");
  const auto form = qm::net::parse_form(sent[0].body);
  // Exactly one field shows that the ampersand stayed inside the value.
  ASSERT_EQ(form.size(), 1u);
  EXPECT_EQ(form[0].first, "q");
  EXPECT_EQ(form[0].second, "caf\xc3\xa9 & cr\xc3\xa8me");
}

TEST_F(WebSearchTest, AFailingDuckDuckGoFailsTheSearch) {
  // With no key set there is no other service to turn to, so the error has to come out of
  // search().
  fakes_.script("duckduckgo", {.status = 503, .body = "busy"});
  EXPECT_THROW((void)search("q"), std::runtime_error);
}

}  // namespace
}  // namespace taskling
