#include "qm/browser_agent/dom/page_serializer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace qm::browser_agent::dom {
namespace {

// Pages recorded from headless Chromium on the test pages of testing/pages (see
// tests/fixtures/README.md for how to record them again).
GatheredPage recorded(const std::string& name) {
  std::ifstream in(std::string(QM_DOM_FIXTURES) + "/" + name + ".json");
  EXPECT_TRUE(in) << "missing fixture " << name;
  return gathered_page_from_json(nlohmann::json::parse(in));
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

struct PageCase {
  std::string fixture;
  std::vector<std::string> lines;   // each must be a whole line of the text
  std::vector<std::string> absent;  // none of these may appear anywhere
};

class RecordedPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(RecordedPages, TextHoldsWhatAPersonSeesAndNothingElse) {
  const auto& expected = GetParam();
  const auto page = serialize_page(recorded(expected.fixture));
  for (const auto& line : expected.lines) EXPECT_TRUE(has_line(page.text, line)) << line << "\nin:\n" << page.text;
  for (const auto& text : expected.absent) {
    EXPECT_EQ(page.text.find(text), std::string::npos) << text << "\nin:\n" << page.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Serializer, RecordedPages,
    ::testing::Values(
        // Labels come from <label for>, a wrapping <label> and aria-label; values are the live
        // ones; an input's type stands as its tag; hidden inputs and label texts already used as
        // names do not show.
        PageCase{"form",
                 {"Create your account", "[1]<input>Full name", "[2]<email value=old@example.com>Email",
                  "[3]<select value=Germany options=Choose…|France|Germany|Japan>Country",
                  "[4]<checkbox>I accept the terms", "[5]<div editable>Notes", "[6]<button>Create account"},
                 {"do-not-show", "token-should-not-show", "\nFull name\n", "\nCountry\n"}},
        // Elements inside (nested) open shadow roots, with a label from inside the shadow root.
        PageCase{"shadow",
                 {"[1]<input>Search terms", "[2]<button>Search now"},
                 {"\nSearch terms\n"}},
        // A same-process and an out-of-process iframe, their content indented below them.
        PageCase{"frames",
                 {"<iframe src=\"/frame_inner.html?who=same\">", "\t[1]<input>Frame note",
                  "\t[2]<button>Press in frame",
                  "<iframe src=\"http://localhost:8000/frame_inner.html?who=cross\">",
                  "\t[3]<input>Frame note", "\t[4]<button>Press in frame"},
                 {}},
        // The button under the modal's backdrop cannot be reached; the dialog's can.
        PageCase{"modal", {"[1]<button>Accept cookies", "We use cookies."}, {"]<button>Buy now", "[2]"}},
        // Links on the page's own site are known by their names.
        PageCase{"tabs", {"Links", "[1]<a>Open the target in a new tab", "[2]<a>Go to the target here"}, {}},
        // Scrolled 3000 px down: only the items in the viewport, nothing from the top or bottom.
        PageCase{"long_scrolled", {"Item number 27", "Item number 28"},
                 {"A long list", "Item number 1\n", "Item number 40", "Load more"}}),
    [](const auto& info) { return info.param.fixture; });

// A recorded page with one string of its snapshot's string table replaced: every attribute or
// text using that string changes with it.
GatheredPage recorded_with(const std::string& name, const std::string& from, const std::string& to) {
  auto page = recorded(name);
  auto& strings = page.frames[0].snapshot["strings"];
  const auto found = std::find(strings.begin(), strings.end(), from);
  EXPECT_NE(found, strings.end()) << from << " is not in " << name;
  if (found != strings.end()) *found = to;
  return page;
}

struct VariantCase {
  std::string label;
  std::string fixture;
  std::string from;  // a string of the recorded page
  std::string to;    // what it becomes
  std::string line;  // a whole line of the text then
};

class RecordedPageVariants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(RecordedPageVariants, ShowWhatTheNameDoesNotSay) {
  const auto& c = GetParam();
  const auto page = serialize_page(recorded_with(c.fixture, c.from, c.to));
  EXPECT_TRUE(has_line(page.text, c.line)) << c.line << "\nin:\n" << page.text;
}

INSTANTIATE_TEST_SUITE_P(
    Serializer, RecordedPageVariants,
    ::testing::Values(
        VariantCase{"link_to_another_site", "tabs", "/target.html", "https://elsewhere.example/a b",
                    "[1]<a href=\"https://elsewhere.example/a b\">Open the target in a new tab"},
        VariantCase{"absolute_link_on_own_site", "tabs", "/target.html", "http://127.0.0.1:8000/target.html",
                    "[2]<a>Go to the target here"},
        VariantCase{"link_without_name", "tabs", "Go to the target here", " ", "[2]<a href=/target.html>"},
        VariantCase{"placeholder_with_a_format", "form", "Jane Doe", "DD/MM/YYYY",
                    "[1]<input placeholder=DD/MM/YYYY>Full name"},
        VariantCase{"password_value_hidden", "form", "email", "password", "[2]<password value=***>Email"}),
    [](const auto& info) { return info.param.label; });

TEST(Serializer, IndicesMapBackToTheNodeAndTargetThatOwnIt) {
  const auto gathered = recorded("frames");
  const auto page = serialize_page(gathered);
  ASSERT_EQ(page.elements.size(), 4u);
  for (std::size_t i = 0; i < page.elements.size(); ++i) EXPECT_EQ(page.elements[i].index, static_cast<int>(i) + 1);
  // The same-process frame's nodes belong to the page; the other origin's to its own target.
  EXPECT_EQ(page.elements[0].ref.target_id, gathered.frames[0].target_id);
  EXPECT_EQ(page.elements[2].ref.target_id, gathered.frames[1].target_id);
  EXPECT_EQ(page.elements[2].ref.session_id, gathered.frames[1].session_id);
  EXPECT_TRUE(page.elements[2].in_iframe);
  // Frame content is placed in page coordinates: the iframe at x 38 plus its 2 px border, plus
  // the body margin of 8 px inside the frame.
  EXPECT_DOUBLE_EQ(page.elements[0].rect.x, 48);
  EXPECT_DOUBLE_EQ(page.elements[2].rect.x, 48);
  EXPECT_GT(page.elements[2].rect.y, page.elements[1].rect.y);
  EXPECT_EQ(page.find(3), &page.elements[2]);
  EXPECT_EQ(page.find(0), nullptr);
  EXPECT_EQ(page.find(5), nullptr);
}

TEST(Serializer, ReportsHowMuchPageLiesAboveAndBelow) {
  const auto top = serialize_page(recorded("long"));
  EXPECT_EQ(top.pixels_above, 0);
  EXPECT_GT(top.pixels_below, 6000);
  const auto scrolled = serialize_page(recorded("long_scrolled"));
  EXPECT_EQ(scrolled.pixels_above, 3000);
  EXPECT_NEAR(scrolled.pixels_below, top.pixels_below - 3000, 1);
  EXPECT_TRUE(has_line(top.text, "A long list"));
}

TEST(Serializer, ViewportExpansionTakesInElementsJustOutOfView) {
  SerializeOptions options;
  options.viewport_expansion = 5000;
  const auto page = serialize_page(recorded("long_scrolled"), options);
  EXPECT_NE(page.text.find("Item number 40"), std::string::npos);
  EXPECT_NE(page.text.find("]<button>Load more"), std::string::npos);
}

TEST(Serializer, MarksOnlyElementsNotSeenInThePreviousStep) {
  const auto gathered = recorded("form");
  const auto first = serialize_page(gathered);
  SerializeOptions options;
  for (const auto& element : first.elements) {
    if (element.index != 6) options.previous_elements.insert(element.ref);
  }
  const auto second = serialize_page(gathered, options);
  EXPECT_TRUE(has_line(second.text, "*[6]<button>Create account"));
  EXPECT_TRUE(has_line(second.text, "[1]<input>Full name"));
  EXPECT_TRUE(second.elements[5].is_new);
  EXPECT_FALSE(second.elements[0].is_new);
  EXPECT_EQ(first.text.find('*'), std::string::npos) << "nothing is new without a previous step";
}

TEST(Serializer, CutsLongTextAndSaysSo) {
  SerializeOptions options;
  options.max_text_chars = 40;
  const auto page = serialize_page(recorded("form"), options);
  EXPECT_TRUE(page.truncated);
  EXPECT_LT(page.elements.size(), 6u);
  EXPECT_NE(page.text.find("was cut"), std::string::npos);
}

TEST(Serializer, MalformedSnapshotFailsNamingWhatIsMissing) {
  GatheredPage page;
  page.frames.push_back({.target_id = "t", .session_id = "s", .snapshot = {{"documents", nlohmann::json::array()}}});
  try {
    (void)serialize_page(page);
    FAIL() << "expected a failure";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("strings"), std::string::npos) << error.what();
  }
  page.frames[0].snapshot = {{"strings", nlohmann::json::array()},
                             {"documents", {{{"documentURL", 0}, {"nodes", {{"parentIndex", "oops"}}}}}}};
  EXPECT_THROW((void)serialize_page(page), std::invalid_argument);
}

TEST(Serializer, EmptyPageGivesEmptyText) {
  const auto page = serialize_page(GatheredPage{});
  EXPECT_TRUE(page.text.empty());
  EXPECT_TRUE(page.elements.empty());
}

}  // namespace
}  // namespace qm::browser_agent::dom
