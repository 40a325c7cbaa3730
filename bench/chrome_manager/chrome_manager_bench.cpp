// GET /chrome/status while connected to a launched Chromium (median, p90), and connect → connected
// for an isolated launch on a small profile (median), against the real taskling program.
//
// Chromium keeps its sandbox, which it refuses as root: started as root (./qm bench), the
// benchmark runs itself again as the test user that ./qm test creates.

#include <signal.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "qm/testing/child_process.hpp"
#include "qm/testing/raw_http.hpp"
#include "qm/testing/temp_dir.hpp"
#include "token_factory.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using qm::testing::ChildProcess;
using qm::testing::Environment;
using qm::testing::TempDir;

// The same value signs the tokens in call() and goes to taskling as SUPABASE_JWT_SECRET in main(),
// so the two must stay one constant.
constexpr std::string_view secret = "chrome-manager-bench-secret";
constexpr int status_requests = 200;
constexpr int launches = 5;
constexpr const char* unprivileged_user = "quillomark-test";

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's samples in order. The index is cut down to a
// whole number: 200 samples at 0.9 give 179.1, so element 179, and 5 samples at 0.5 give element
// 2. Needs at least one value.
double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// Returns the HTTP status, or 0 when no reply came, so a caller's test against 200 covers both
// failures. A token is signed on each call, and that small cost is part of the times measured
// around it.
int call(int port, std::string_view method, std::string_view path, std::string_view body = {}) {
  const std::string authorization = "Authorization: Bearer " + taskling::testing::valid_token(secret);
  std::vector<std::string> headers{authorization};
  if (!body.empty()) headers.emplace_back("Content-Type: application/json");
  const auto reply = qm::testing::http_request(port, method, path, headers, body);
  return reply ? reply->status : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As root the program replaces itself through runuser. The second pass runs with another user
  // id, skips this block and does the measuring.
  if (::geteuid() == 0) {
    if (::getpwnam(unprivileged_user) == nullptr) {
      std::cerr << "chrome_manager_bench: skipped: Chromium refuses its sandbox as root and there is no user "
                << unprivileged_user << " (./qm test creates it)\n";
      return 0;
    }
    std::vector<char*> again{const_cast<char*>("/usr/sbin/runuser"), const_cast<char*>("-u"),
                             const_cast<char*>(unprivileged_user), const_cast<char*>("--"),
                             const_cast<char*>("/usr/bin/env"), const_cast<char*>("TMPDIR=/tmp")};
    // The original arguments follow env's assignment, so env starts argv[0], this same program,
    // with TMPDIR changed.
    for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
    // execv finds the end of the list by this null pointer.
    again.push_back(nullptr);
    ::execv(again[0], again.data());
    // execv returns only when it failed, so this point means that nothing was started.
    std::perror("chrome_manager_bench: runuser");
    return 1;
  }
  // Declared before the child process and so destroyed after it: the folder outlasts the taskling
  // that uses it.
  const TempDir home;  // HOME, the browser's user-data folder and the temporary folder
  home.write(".config/chromium/Local State", R"({"profile":{"info_cache":{"Default":{"name":"Person 1"}}}})");
  home.write(".config/chromium/Default/Preferences", "{}");
  const int port = qm::testing::free_tcp_port();
  Environment environment = Environment::current();
  environment.set("HOME", home.path().string())
      .set("XDG_CONFIG_HOME", (home.path() / ".config").string())
      .set("TMPDIR", home.path().string())
      .set("WEBSOCKET_PORT", std::to_string(port))
      .set("SUPABASE_JWT_SECRET", std::string(secret))
      .set("QUILLOMARK_TEST_HEADLESS_BROWSER", "1");
  ChildProcess taskling({TASKLING_EXECUTABLE}, environment);
  // Waiting for this line keeps taskling's own startup out of the first connect time.
  if (!taskling.wait_for_line(qm::testing::Stream::err, "Application startup complete")) {
    std::cerr << "taskling did not start:\n" << taskling.transcript();
    return 1;
  }

  std::vector<double> connect_ms;
  for (int i = 0; i < launches; ++i) {
    const auto start = Clock::now();
    const int status = call(port, "POST", "/chrome/connect", R"({"mode":"relaunch"})");
    connect_ms.push_back(milliseconds_since(start));
    if (status != 200) {
      std::cerr << "connect answered " << status << ":\n" << taskling.transcript();
      return 1;
    }
    // The disconnect lies outside the timed span and is left out after the last launch, because
    // the status requests below are to be measured while connected.
    if (i + 1 < launches) call(port, "POST", "/chrome/disconnect");
  }

  std::vector<double> status_ms;
  for (int i = 0; i < status_requests; ++i) {
    const auto start = Clock::now();
    const int status = call(port, "GET", "/chrome/status");
    status_ms.push_back(milliseconds_since(start));
    if (status != 200) {
      std::cerr << "status answered " << status << "\n";
      return 1;
    }
  }
  call(port, "POST", "/chrome/disconnect");
  taskling.send_signal(SIGTERM);
  taskling.wait_for_exit();

  std::printf("GET /chrome/status while connected: median %.2f ms, p90 %.2f ms (%d requests)\n",
              percentile(status_ms, 0.5), percentile(status_ms, 0.9), status_requests);
  // Shares 0.0 and 1.0 pick the first and last sorted sample, which are the minimum and maximum.
  std::printf("connect (isolated launch) to connected: median %.0f ms, min %.0f ms, max %.0f ms (%d launches)\n",
              percentile(connect_ms, 0.5), percentile(connect_ms, 0.0), percentile(connect_ms, 1.0), launches);
  return 0;
}
