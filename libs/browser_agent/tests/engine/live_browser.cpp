/*
 * Connects the tests to the shared browser. gtest calls LiveBrowser::SetUp before the first test,
 * and from then on get() can hand the environment to the fixtures through a static pointer.
 * Browser calls run to their end on the environment's one io_context. open() records the tab it
 * made, and the fixture's TearDown uses that list to close it, then clears the agent's focus for
 * the next test.
 */
#include "live_browser.hpp"

namespace qm::browser_agent::testing {

namespace {
LiveBrowser* shared = nullptr;
// Registered once per test binary; gtest sets it up before the first test.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new LiveBrowser);
}

void LiveBrowser::SetUp() {
  shared = this;
  // The viewport the recorded pages of tests/fixtures were taken with.
  chromium_ = std::make_unique<qm::testing::HeadlessChromium>(
      qm::testing::ChromiumLaunch{.extra_arguments = {"--window-size=780,600", "--hide-scrollbars"}});
  pages_ = std::make_unique<qm::testing::PageServer>();
  session_ = std::make_unique<BrowserSession>(chromium_->base_url());
  qm::testing::run_loop(context_, session_->start());
}

void LiveBrowser::TearDown() {
  // The session is stopped while Chromium still runs, and the browser is released last.
  if (session_) qm::testing::run_loop(context_, session_->stop());
  session_.reset();
  pages_.reset();
  chromium_.reset();
}

LiveBrowser& LiveBrowser::get() { return *shared; }

Page& LiveBrowserTest::open(const std::string& page) {
  auto& browser = LiveBrowser::get();
  const std::string url = browser.pages().url(page);
  const std::string id = run(session().open_agent_tab(url));
  opened_.push_back(id);
  Page* current = session().current_page();
  EXPECT_NE(current, nullptr);
  return *current;
}

void LiveBrowserTest::TearDown() {
  for (const auto& id : session().page_targets()) {
    for (const auto& mine : opened_) {
      if (id.target_id == mine) {
        try {
          run(session().close_tab(mine));
        } catch (const std::exception&) {
        }
      }
    }
  }
  // Tabs the pages opened themselves (target=_blank) go too, all but one blank tab.
  const auto left = session().page_targets();
  // Starts at 1 so that one tab is left open: of three tabs, the second and third are closed.
  for (std::size_t i = 1; i < left.size(); ++i) {
    try {
      run(session().close_tab(left[i].target_id));
    } catch (const std::exception&) {
    }
  }
  session().clear_agent_focus();
}

cdp::Json LiveBrowserTest::evaluate(const std::string& expression) {
  Page* page = session().current_page();
  if (page == nullptr) throw std::runtime_error("no current page");
  return run(page->evaluate(expression));
}

std::string LiveBrowserTest::text_of(const std::string& selector) {
  // The selector is placed between single quotes, so it must not contain one itself.
  const auto value = evaluate("document.querySelector('" + selector + "').textContent");
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace qm::browser_agent::testing

