#pragma once
// Launching an isolated instance of the user's browser: a copy of the chosen profile in a
// temporary folder, a DevTools endpoint on a free local port, the browser's standard error in a
// launch log. Whatever a failed launch created is released before the error is passed on.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/browser_detect.hpp"
#include "app/services/process_handle.hpp"
#include "app/services/temporary_paths.hpp"
#include "qm/net/asio.hpp"

namespace taskling {

// A launch that failed; the message is shown to the user (after "<browser> launch failed: ").
class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A launched instance and everything it holds. Dropping it kills the process and deletes the
// files at once; release_launched_browser ends it gracefully instead.
struct LaunchedBrowser {
  std::unique_ptr<ProcessHandle> process;  // none when a background launch's process was not found
  std::string cdp_url;                     // the endpoint that answered, ending in "/"
  TemporaryFile stderr_log;
  std::optional<TemporaryFolder> temporary_profile;  // none for Dia, which runs on its own folder
};

// Test-only: when this environment variable is "1", the instance runs headless and without
// background network traffic, so that tests can drive a real browser on a machine without a
// display or network. The product never sets it and always opens a visible window.
inline constexpr std::string_view headless_test_variable = "QUILLOMARK_TEST_HEADLESS_BROWSER";

// Dia runs on its real user-data folder, without a profile copy.
[[nodiscard]] bool is_dia(const BrowserInfo& browser);

// The switches of a launch on `port`, in order; `data_dir` is the folder the instance runs on.
[[nodiscard]] std::vector<std::string> launch_switches(const BrowserInfo& browser, int port,
                                                       const std::filesystem::path& data_dir,
                                                       const std::string& profile);

// Launches the browser for the requested profile (empty: "Default") and waits up to 45 seconds
// for its endpoint. Throws LaunchError.
[[nodiscard]] qm::net::awaitable<LaunchedBrowser> launch_browser(std::optional<BrowserInfo> browser,
                                                             std::string requested_profile);

// Ends the instance by the termination rule, then deletes its launch log and its profile copy.
qm::net::awaitable<void> release_launched_browser(LaunchedBrowser launched);

// A TCP port on 127.0.0.1 that was free a moment ago. Throws std::system_error.
[[nodiscard]] int choose_free_port();

// The last 4000 characters of the launch log, undecodable bytes replaced, trimmed; empty when the
// log cannot be read.
[[nodiscard]] std::string launch_log_tail(const std::filesystem::path& log);

}  // namespace taskling
