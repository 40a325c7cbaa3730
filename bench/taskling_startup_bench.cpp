// How fast taskling becomes ready and how much memory it holds once idle: starts the program
// repeatedly and times process start to the readiness line on standard error.
//   taskling_startup_bench <build folder>      (QM_BENCH_RUNS runs, default 30)

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qm/testing/child_process.hpp"
#include "qm/testing/temp_dir.hpp"

namespace {

using qm::testing::ChildProcess;
using qm::testing::Environment;
using qm::testing::Stream;

// The kernel writes the line as "VmRSS:", padding, a number and a unit; substr(6) drops the label,
// and stol skips the padding and stops before the unit. The result is -1 when the status file
// cannot be read or has no such line.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Nearest rank, without interpolation: for 30 values, 0.9 gives 0.9 * 29 + 0.5 = 26.6, so index 26
// of the sorted copy. The list must not be empty, because size() - 1 would wrap around.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: taskling_startup_bench <build folder>\n");
    return 2;
  }
  const std::string taskling_path = std::string(argv[1]) + "/backend/taskling";
  const char* runs_setting = std::getenv("QM_BENCH_RUNS");
  // At least one run, so that percentile() has a value to pick; text that is not a number counts
  // as 0 and so becomes 1.
  const int runs = runs_setting ? std::max(1, std::atoi(runs_setting)) : 30;
  const qm::testing::TempDir resources;  // no .env: the measurement must not depend on one
  std::vector<double> startup_ms;
  std::vector<double> resident_mib;
  for (int run = 0; run < runs; ++run) {
    Environment environment = Environment::current();
    // The child would inherit these from the calling shell, and the figures could then differ
    // between machines.
    for (const char* name : {"RAILWAY_PROXY_URL", "HOST", "CHROME_PROFILE", "SUPABASE_JWT_SECRET", "QUILLOMARK_PARENT_PID"}) {
      environment.unset(name);
    }
    environment.set("TASKLING_RESOURCE_DIR", resources.path().string());
    environment.set("WEBSOCKET_PORT", std::to_string(qm::testing::free_tcp_port()));
    // Taken after the environment is ready, so only process creation and start-up are timed.
    const auto started = std::chrono::steady_clock::now();
    ChildProcess taskling({taskling_path}, environment);
    if (!taskling.wait_for_line(Stream::err, "Application startup complete")) {
      std::fprintf(stderr, "taskling did not get ready:\n%s", taskling.transcript().c_str());
      return 1;
    }
    startup_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    // Five samples at most, because each costs a second; the start-up time is already stored and
    // does not include the wait.
    if (run < 5) {
      std::this_thread::sleep_for(std::chrono::seconds(1));  // idle, after start-up work has settled
      resident_mib.push_back(static_cast<double>(resident_kib(taskling.pid())) / 1024.0);
    }
    taskling.send_signal(SIGTERM);
    // The next run starts only after this process is gone, so two never compete for the machine.
    if (!taskling.wait_for_exit()) return 1;
  }
  std::printf("start to readiness line over %d runs: median %.1f ms, p90 %.1f ms, min %.1f ms (goal: median < 50 ms)\n",
              runs, percentile(startup_ms, 0.5), percentile(startup_ms, 0.9), percentile(startup_ms, 0.0));
  std::printf("resident memory idle after start: median %.1f MiB (goal: < 20 MiB)\n", percentile(resident_mib, 0.5));
  return 0;
}
