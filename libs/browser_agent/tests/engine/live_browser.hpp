#pragma once
// One headless Chromium, one page server and one browser session shared by every test of a test
// binary (starting a browser costs more than most tests), and a fresh background tab per test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qm/browser_agent/browser/browser_session.hpp"
#include "qm/browser_agent/browser/page.hpp"
#include "qm/testing/headless_chromium.hpp"
#include "qm/testing/page_server.hpp"
#include "qm/testing/run_loop.hpp"

namespace qm::browser_agent::testing {

class LiveBrowser : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

  static LiveBrowser& get();
  net::asio::io_context& context() { return context_; }
  BrowserSession& session() { return *session_; }
  qm::testing::PageServer& pages() { return *pages_; }

  template <class T>
  T run(net::awaitable<T> task) {
    return qm::testing::run_loop(context_, std::move(task));
  }

 private:
  net::asio::io_context context_;
  std::unique_ptr<qm::testing::HeadlessChromium> chromium_;
  std::unique_ptr<qm::testing::PageServer> pages_;
  std::unique_ptr<BrowserSession> session_;
};

// A test with its own agent tab on a test page, closed afterwards.
class LiveBrowserTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // Opens the page (a file of testing/pages/site) in a new background tab that becomes the
  // agent's current tab.
  Page& open(const std::string& page);
  template <class T>
  T run(net::awaitable<T> task) {
    return LiveBrowser::get().run(std::move(task));
  }
  BrowserSession& session() { return LiveBrowser::get().session(); }
  // Runs an expression in the agent's current tab.
  cdp::Json evaluate(const std::string& expression);
  std::string text_of(const std::string& selector);

  std::vector<std::string> opened_;
};

}  // namespace qm::browser_agent::testing
