// Page state plus screenshot on each test page: median milliseconds and text size, beside
// Playwright's aria snapshot plus screenshot of the same pages in the same browser and run.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/browser_agent/browser/browser_session.hpp"
#include "qm/browser_agent/browser/page.hpp"
#include "qm/browser_agent/dom/page_state.hpp"
#include "qm/testing/child_process.hpp"
#include "qm/testing/headless_chromium.hpp"
#include "qm/testing/page_server.hpp"
#include "qm/testing/run_loop.hpp"

namespace {

using namespace qm;
using Clock = std::chrono::steady_clock;

constexpr int iterations = 5;
// Readings taken before the measured ones and thrown away. Only iterations is passed to the
// Playwright script.
constexpr int warmup = 1;
const std::vector<std::string> pages = {"form.html", "shadow.html", "frames.html", "modal.html",
                                        "tabs.html", "long.html", "large.html"};

// For Playwright only median_ms and chars are filled in. The other two stay 0, and the table takes
// them from our own figures.
struct Figures {
  double median_ms = 0;
  double without_screenshot_ms = 0;  // where the time goes: the page reading alone
  std::size_t chars = 0;
  std::size_t elements = 0;
};

// Characters as Playwright's JavaScript string length counts them (the pages' text is all in the
// Basic Multilingual Plane), not UTF-8 bytes: "…" is one character on both sides.
std::size_t characters(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts one per
  // character: "…" is E2 80 A6, of which only E2 is counted.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// With 5 values this is element 2, the true middle. An even count would give the upper of the two
// middle values. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Both references are used across suspensions, so session and server must live until the coroutine
// ends. main() ensures this by running it to completion.
net::awaitable<std::map<std::string, Figures>> measure_ours(browser_agent::BrowserSession& session,
                                                            const testing::PageServer& server) {
  std::map<std::string, Figures> figures;
  for (const auto& name : pages) {
    const std::string tab = co_await session.open_agent_tab(server.url(name));
    browser_agent::Page& page = *session.current_page();
    browser_agent::PageState state;
    // The coroutine reaches page and state through the lambda's captures, so the lambda needs a
    // name that outlives each co_await on it. Every reading overwrites state, which leaves the
    // last one for the figures below.
    auto time_readings = [&](browser_agent::PageStateOptions options) -> net::awaitable<double> {
      std::vector<double> times;
      for (int i = 0; i < warmup + iterations; ++i) {
        const auto start = Clock::now();
        state = co_await browser_agent::read_page_state(page, options);
        const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
        // Of the 6 passes, number 0 is dropped and 5 times remain.
        if (i >= warmup) times.push_back(elapsed.count());
      }
      co_return median(times);
    };
    const double without_screenshot = co_await time_readings({.screenshot = false});
    const double with_screenshot = co_await time_readings({});
    // The text and element counts come from the last reading with a screenshot, since that series
    // ran second.
    figures[name] = {with_screenshot, without_screenshot, characters(state.dom.text), state.dom.elements.size()};
    co_await session.close_tab(tab);
  }
  co_return figures;
}

std::map<std::string, Figures> measure_playwright(const std::string& endpoint, const testing::PageServer& server) {
  std::map<std::string, Figures> figures;
  const std::filesystem::path script = QM_PLAYWRIGHT_BENCH;
  if (!std::filesystem::exists(script.parent_path() / "node_modules" / "playwright-core")) {
    std::cerr << "playwright-core is not installed in " << script.parent_path() << " (run ./qm setup)\n";
    // An empty map is not fatal: main() then prints dashes in the Playwright columns.
    return figures;
  }
  // The script gets the browser's endpoint, the number of iterations and then the page URLs, in
  // that order.
  std::vector<std::string> argv{"node", script.string(), endpoint, std::to_string(iterations)};
  for (const auto& name : pages) argv.push_back(server.url(name));
  testing::ChildProcess node(argv, testing::Environment::current());
  const auto status = node.wait_for_exit(std::chrono::minutes(5));
  const auto& out = node.lines(testing::Stream::out);
  if (!status || !status->exited || status->code != 0 || out.empty()) {
    std::cerr << "the Playwright run failed:\n" << node.transcript() << "\n";
    return figures;
  }
  // Only the last output line is parsed, so the script may print others before it. The object is
  // keyed by full page URL, and at() throws if a page is missing.
  const auto results = nlohmann::json::parse(out.back());
  for (const auto& name : pages) {
    const auto& result = results.at(server.url(name));
    figures[name] = {.median_ms = result.at("median_ms").get<double>(), .chars = result.at("chars").get<std::size_t>()};
  }
  return figures;
}

}  // namespace

int main() {
  testing::HeadlessChromium chromium(
      testing::ChromiumLaunch{.extra_arguments = {"--window-size=1280,900", "--hide-scrollbars"}});
  testing::PageServer server;
  net::asio::io_context context;
  browser_agent::BrowserSession session(chromium.base_url());
  testing::run_loop(context, session.start());
  const auto ours = testing::run_loop(context, measure_ours(session, server));
  // Our session ends before Playwright connects to the same browser, so the two measurements do
  // not overlap.
  testing::run_loop(context, session.stop());
  const auto theirs = measure_playwright(chromium.base_url(), server);

  std::printf("page state + screenshot, median of %d runs (Chromium headless, 1280x900)\n", iterations);
  std::printf("%-12s %9s %9s %7s | %9s %9s %7s | %8s | %s\n", "page", "ours ms", "pw ms", "ratio", "ours ch",
              "pw ch", "ratio", "elements", "ours ms without screenshot");
  for (const auto& name : pages) {
    const auto& o = ours.at(name);
    const auto found = theirs.find(name);
    if (found == theirs.end()) {
      std::printf("%-12s %9.1f %9s %7s | %9zu %9s %7s | %8zu | %.1f\n", name.c_str(), o.median_ms, "-", "-", o.chars,
                  "-", "-", o.elements, o.without_screenshot_ms);
      continue;
    }
    const auto& t = found->second;
    // Ratios are ours divided by Playwright's, so below 1 means faster or shorter: 30 ms against
    // 60 ms prints 0.50. A text length of 0 prints 0.00 instead of dividing by zero.
    std::printf("%-12s %9.1f %9.1f %7.2f | %9zu %9zu %7.2f | %8zu | %.1f\n", name.c_str(), o.median_ms, t.median_ms,
                o.median_ms / t.median_ms, o.chars, t.chars, t.chars ? double(o.chars) / double(t.chars) : 0.0,
                o.elements, o.without_screenshot_ms);
  }
  return 0;
}
