/*
 * Checks how a running browser's DevTools endpoint is found: first the reading of the port file
 * alone, then the whole discovery against a small local HTTP server that plays the browser. The
 * server and the discovery share one event loop, so run_loop drives both sides of each probe.
 * Discovery also looks at port 9222, which may be in use on the machine running the tests.
 */
#include "app/services/devtools_discovery.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "qm/net/server.hpp"
#include "qm/testing/child_process.hpp"
#include "qm/testing/run_loop.hpp"
#include "qm/testing/temp_dir.hpp"

namespace taskling {
namespace {

namespace fs = std::filesystem;
namespace net = qm::net;
using qm::testing::run_loop;
using qm::testing::TempDir;

TEST(DevToolsActivePort, TheFirstLineMustBeAPortNumber) {
  const TempDir folder;
  struct Case {
    std::string label;
    std::string content;
    std::optional<int> port;
  };
  // Only the first line counts, with blanks trimmed and a range of 1 to 65535. A valid number on
  // the second line does not make up for an empty first one.
  const std::vector<Case> cases = {
      {"as Chrome writes it", "9222\n/devtools/browser/7e4c\n", 9222},
      {"blanks around the number", "  41234 \r\n", 41234},
      {"the lowest port", "1", 1},
      {"the highest port", "65535", 65535},
      {"zero", "0\n", std::nullopt},
      {"past the highest port", "65536\n", std::nullopt},
      {"negative", "-5\n", std::nullopt},
      {"not a number", "port\n", std::nullopt},
      {"a number with more after it", "92a\n", std::nullopt},
      {"undecodable bytes", "\xff\xfe\n", std::nullopt},
      {"an empty first line", "\n9222\n", std::nullopt},
      {"an empty file", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row overwrites the same file, and write() returns its path.
    EXPECT_EQ(read_devtools_active_port(folder.write("DevToolsActivePort", c.content)), c.port);
  }
  EXPECT_EQ(read_devtools_active_port(folder.path() / "missing"), std::nullopt);
}

net::awaitable<net::Response> version_document(int port_in_url) {
  co_return net::Response::json(
      200, R"({"Browser":"Chrome/1","webSocketDebuggerUrl":"ws://127.0.0.1:)" + std::to_string(port_in_url) +
               R"(/devtools/browser/x"})");
}

// A stand-in for a browser's DevTools endpoint: it answers json/version, nothing else.
class FakeEndpoint {
 public:
  // The route is added before server_ exists, so its handler asks for the port only when a request
  // arrives. It captures this, so the object has to stay in place while the server runs.
  FakeEndpoint(net::asio::io_context& context, std::string host) {
    auto app = std::make_shared<net::Application>();
    app->router().add("GET", "/json/version", [this](net::Request&) { return version_document(port()); });
    net::ServerOptions options;
    options.host = std::move(host);
    server_ = std::make_unique<net::Server>(context, options, app);
    server_->listen();
    server_->start();
  }
  ~FakeEndpoint() { server_->stop(); }
  [[nodiscard]] int port() const { return server_->port(); }

 private:
  std::unique_ptr<net::Server> server_;
};

class DiscoveryTest : public ::testing::Test {
 protected:
  [[nodiscard]] BrowserInfo browser() const {
    return {"Chromium", "org.chromium.Chromium", "/usr/bin/chromium", user_data_.path(), user_data_.path().string()};
  }
  std::optional<std::string> discover() { return run_loop(context_, discover_cdp_endpoint(browser())); }
  // Probes port 9222 under both loopback names, so a test that expects no endpoint can tell when
  // another program answers there.
  bool customary_port_in_use() {
    return run_loop(context_, probe_cdp_endpoint("http://127.0.0.1:9222/")).has_value() ||
           run_loop(context_, probe_cdp_endpoint("http://localhost:9222/")).has_value();
  }

  // Outlives a FakeEndpoint declared inside a test, whose server runs on it.
  net::asio::io_context context_;
  TempDir user_data_;
};

TEST_F(DiscoveryTest, FindsThePortOfTheFileInTheUserDataFolderOrItsUserDataSubFolder) {
  const FakeEndpoint endpoint(context_, "127.0.0.1");
  const fs::path file = user_data_.write("User Data/DevToolsActivePort", std::to_string(endpoint.port()) + "\n/devtools/browser/x\n");
  // The first file names a port where nothing listens; the second is tried next.
  user_data_.write("DevToolsActivePort", std::to_string(qm::testing::free_tcp_port()) + "\n");
  testing::LogCapture log;
  const std::string expected = "http://127.0.0.1:" + std::to_string(endpoint.port()) + "/";
  // The result must name the second file's port: a file whose port does not answer is passed over
  // and does not end the search.
  EXPECT_EQ(discover(), expected);
  EXPECT_EQ(log.count_containing("Discovered CDP endpoint via DevToolsActivePort (" + file.string() + "): " + expected), 1);
}

TEST_F(DiscoveryTest, AnEndpointOnlyOnTheIpv6LoopbackIsFound) {
  const FakeEndpoint endpoint(context_, "::1");
  // The file holds a port but no host, so discovery has to try the IPv6 loopback too. The address
  // then needs brackets in the URL.
  user_data_.write("DevToolsActivePort", std::to_string(endpoint.port()) + "\n");
  EXPECT_EQ(discover(), "http://[::1]:" + std::to_string(endpoint.port()) + "/");
}

TEST_F(DiscoveryTest, NoFileAndNothingOnPort9222MeansNoEndpoint) {
  if (customary_port_in_use()) GTEST_SKIP() << "something on this machine answers on port 9222";
  // The file is present and well formed, but its port was free a moment ago, so the probe finds
  // nobody there.
  user_data_.write("DevToolsActivePort", std::to_string(qm::testing::free_tcp_port()) + "\n");
  EXPECT_EQ(discover(), std::nullopt);
  // Without a detected browser there is no user-data folder to search, and the result is still an
  // empty optional.
  EXPECT_EQ(run_loop(context_, discover_cdp_endpoint(std::nullopt)), std::nullopt);
}

}  // namespace
}  // namespace taskling
