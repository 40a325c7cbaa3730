/*
 * Starts a Chromium process for tests and finds out where its DevTools endpoint listens. The
 * constructor builds the argument list, launches the child and blocks until the listening line
 * shows up on stderr, so a constructed object has a usable port. Destruction asks the browser to
 * exit and waits for it.
 */
#include "qm/testing/headless_chromium.hpp"

#include <signal.h>

#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace qm::testing {
namespace {

constexpr std::string_view listening = "DevTools listening on ws://";

int port_of(std::string_view line) {
  // "DevTools listening on ws://127.0.0.1:36791/devtools/browser/<id>"
  const auto host = line.find(listening);
  const auto colon = line.find(':', host + listening.size());
  const auto slash = line.find('/', colon);
  if (host == std::string_view::npos || colon == std::string_view::npos || slash == std::string_view::npos) return 0;
  return std::atoi(std::string(line.substr(colon + 1, slash - colon - 1)).c_str());
}

}  // namespace

std::string chromium_executable() {
  const char* chosen = std::getenv("QM_TEST_CHROMIUM");
  return chosen && *chosen ? chosen : "/usr/bin/chromium";
}

std::vector<std::string> quiet_headless_switches() {
  return {"--headless", "--no-first-run", "--no-default-browser-check", "--disable-background-networking",
          "--disable-component-update", "--disable-sync"};
}

HeadlessChromium::HeadlessChromium(ChromiumLaunch launch) {
  // Without a caller's folder, the profile lives in own_folder_ and goes away with this object.
  if (launch.user_data_dir.empty()) {
    own_folder_.emplace();
    user_data_dir_ = own_folder_->path();
  } else {
    user_data_dir_ = launch.user_data_dir;
  }
  // Port 0 lets Chromium pick a free port, which is why the number must be read from its output.
  std::vector<std::string> argv{chromium_executable(), "--remote-debugging-port=0",
                                "--user-data-dir=" + user_data_dir_.string()};
  for (std::string& option : quiet_headless_switches()) argv.push_back(std::move(option));
  for (std::string& option : launch.extra_arguments) argv.push_back(std::move(option));
  for (std::string& url : launch.urls) argv.push_back(std::move(url));
  process_ = std::make_unique<ChildProcess>(argv, launch.environment);
  const auto line = process_->wait_for_line(Stream::err, listening, std::chrono::seconds(60));
  if (line) port_ = port_of(*line);
  if (port_ <= 0) {
    throw std::runtime_error("Chromium did not open its DevTools endpoint:\n" + process_->transcript());
  }
}

HeadlessChromium::~HeadlessChromium() {
  // Members are destroyed after this body, so the browser gets up to ten seconds to finish before
  // own_folder_ is removed.
  process_->send_signal(SIGTERM);
  process_->wait_for_exit(std::chrono::seconds(10));
}

std::string HeadlessChromium::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void HeadlessChromium::kill() {
  process_->send_signal(SIGKILL);
  process_->wait_for_exit(std::chrono::seconds(10));
}

}  // namespace qm::testing
