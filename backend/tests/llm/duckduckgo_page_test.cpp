#include "app/services/duckduckgo_page.hpp"

#include <gtest/gtest.h>

namespace taskling {
namespace {

// One result block as DuckDuckGo's HTML page lays it out.
std::string result_block(const std::string& href, const std::string& title, const std::string& snippet) {
  return "<div class=\"result results_links web-result\">\n  <h2 class=\"result__title\">\n"
         "    <a rel=\"nofollow\" class=\"result__a\" href=\"" + href + "\">" + title + "</a>\n  </h2>\n"
         "  <a class=\"result__snippet\" href=\"" + href + "\">" + snippet + "</a>\n</div>\n";
}

TEST(DuckDuckGoPageTest, ReadsTitleUrlAndSnippetOfEachResultInPageOrder) {
  const std::string page = "<html><body>\n" +
                           result_block("//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fq%3D1%2B2&rut=abc",
                                        "First <b>result</b>", "About <b>first</b>&nbsp;thing.") +
                           result_block("https://direct.example/page", "Second", "Second snippet") + "</body></html>";
  const auto results = parse_duckduckgo_page(page);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].title, "First result");
  EXPECT_EQ(results[0].url, "https://example.com/a?q=1+2");
  EXPECT_EQ(results[0].snippet, "About first thing.");
  EXPECT_EQ(results[1].title, "Second");
  EXPECT_EQ(results[1].url, "https://direct.example/page");
  EXPECT_EQ(results[1].snippet, "Second snippet");
}

TEST(DuckDuckGoPageTest, RedirectLinksAreUnwrappedOnceAndOthersKeptAsTheyAre) {
  struct Case {
    std::string href;
    std::string expected;
  };
  const Case cases[] = {
      {"//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2F", "https://a.example/"},
      {"https://duckduckgo.com/l/?kh=-1&uddg=https%3A%2F%2Fb.example%2Fx%2520y", "https://b.example/x%20y"},
      {"/l/?uddg=https%3A%2F%2Fc.example%2Fhello+world", "https://c.example/hello world"},
      {"//duckduckgo.com/l/?uddg=&uddg=https%3A%2F%2Fsecond.example", "https://second.example"},
      {"//duckduckgo.com/l/?rut=abc", "//duckduckgo.com/l/?rut=abc"},
      {"//duckduckgo.com/l/", "//duckduckgo.com/l/"},
      {"//duckduckgo.com/y.js?uddg=https%3A%2F%2Fad.example", "//duckduckgo.com/y.js?uddg=https%3A%2F%2Fad.example"},
      {"https://example.com/l/x?uddg=zzz", "https://example.com/l/x?uddg=zzz"},
  };
  for (const Case& c : cases) EXPECT_EQ(unwrap_duckduckgo_link(c.href), c.expected) << c.href;
}

TEST(DuckDuckGoPageTest, HrefBeforeClassIsNoTitleLink) {
  const std::string page = R"(<a href="https://skipped.example" class="result__a">Skipped</a>
<A CLASS="result__a" data-x="1" HREF="https://kept.example">Kept</A>
<div class="result__snippet">only snippet</div>)";
  const auto results = parse_duckduckgo_page(page);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].title, "Kept");
  EXPECT_EQ(results[0].snippet, "only snippet");
}

TEST(DuckDuckGoPageTest, TitlesAndSnippetsLoseMarkupAndDecodeCharacterReferences) {
  const std::string page =
      "<a class=\"result__a\" href=\"https://x.example\">Tom <b>&amp;</b>\n Jerry&#39;s &hellip; caf&eacute;"
      " &#x1F600;</a><div class=\"result__snippet\">Line one<br/>line&nbsp;&nbsp;two &lt;tag&gt; &copy 2024</div>";
  const auto results = parse_duckduckgo_page(page);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].title, "Tom & Jerry's \xe2\x80\xa6 caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(results[0].snippet, "Line one line two <tag> \xc2\xa9 2024");
}

TEST(DuckDuckGoPageTest, AtMostFiveResultsPairedWithSnippetsByPosition) {
  std::string page;
  for (int i = 1; i <= 6; ++i) {
    page += result_block("https://r" + std::to_string(i) + ".example", "Title " + std::to_string(i),
                         i <= 4 ? "Snippet " + std::to_string(i) : "");
  }
  const auto results = parse_duckduckgo_page(page);
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[4].title, "Title 5");
  EXPECT_EQ(results[4].url, "https://r5.example");
  EXPECT_EQ(results[3].snippet, "Snippet 4");
  EXPECT_EQ(results[4].snippet, "");
}

TEST(DuckDuckGoPageTest, ResultsWithoutTitleOrUrlAreLeftOutButKeepTheirPlace) {
  const std::string page = R"(<a class="result__a" href="https://a.example"> <i></i> </a>
<a class="result__a" href="">No URL</a>
<a class="result__a" href="https://c.example">Third</a>
<a class="result__snippet">s1</a><a class="result__snippet">s2</a><a class="result__snippet">s3</a>)";
  const auto results = parse_duckduckgo_page(page);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].title, "Third");
  EXPECT_EQ(results[0].snippet, "s3");
  EXPECT_TRUE(parse_duckduckgo_page("<html><body>No results.</body></html>").empty());
}

}  // namespace
}  // namespace taskling
