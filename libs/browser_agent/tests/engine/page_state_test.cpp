// The page state of the agent's background tab, screenshot included, in real headless Chromium.
#include <gtest/gtest.h>

#include "live_browser.hpp"
#include "qm/browser_agent/dom/page_state.hpp"

namespace qm::browser_agent::testing {
namespace {

class BackgroundTabState : public LiveBrowserTest {
 protected:
  std::string visibility_of(const std::string& target_id) {
    return run([this, target_id]() -> net::awaitable<std::string> {
      const cdp::Session tab = co_await session().session_for_target(target_id);
      const cdp::Json expression{{"expression", "document.visibilityState"}, {"returnByValue", true}};
      const cdp::Json answer = co_await tab.send("Runtime.evaluate", expression);
      co_return answer["result"].value("value", std::string());
    }());
  }
};

// Chromium held every second capture of a background tab until the next one was asked for; a
// stale or missing screenshot shows here as two equal or empty ones in a row.
TEST_F(BackgroundTabState, EveryReadingHasAScreenshotOfThePageAsItIsNow) {
  const std::string users_tab = session().page_targets().front().target_id;
  Page& page = open("target.html");
  std::string previous;
  for (const char* colour : {"rgb(200, 30, 30)", "rgb(30, 200, 30)", "rgb(30, 30, 200)", "rgb(200, 200, 30)"}) {
    evaluate(std::string("document.body.style.background = '") + colour + "'");
    const PageState state = run(read_page_state(page));
    ASSERT_TRUE(state.screenshot.starts_with("iVBOR")) << "no PNG with background " << colour;
    EXPECT_NE(state.screenshot, previous) << "the screenshot with background " << colour << " shows the page before";
    EXPECT_NE(state.dom.text.find("The answer is 42."), std::string::npos);
    previous = state.screenshot;
  }
  // Taking them never brought the agent's tab to the front: the user's tab is still shown. (The
  // agent's own tab says "visible" to its scripts under focus emulation, so only the user's tab
  // tells.)
  EXPECT_EQ(visibility_of(users_tab), "visible");
}

}  // namespace
}  // namespace qm::browser_agent::testing
