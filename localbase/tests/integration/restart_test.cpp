// A restart after localbase and its PostgreSQL were killed with SIGKILL, while the dead postmaster
// has not yet been collected by its parent: PostgreSQL takes such a process, still answering
// kill(pid, 0), for a running server and would refuse to start on its postmaster.pid.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <thread>

#include "qm/testing/child_process.hpp"
#include "qm/testing/process_tree.hpp"
#include "qm/testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using qm::testing::ChildProcess;
using qm::testing::Environment;
using qm::testing::Stream;

std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

char process_state(pid_t pid) {
  const std::string stat = first_line("/proc/" + std::to_string(pid) + "/stat");
  const auto end = stat.rfind(") ");
  return end == std::string::npos ? '?' : stat[end + 2];
}

// A killed process takes a moment to end; the limit only keeps a broken test from hanging.
bool becomes_zombie(pid_t pid) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (process_state(pid) == 'Z') return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(LocalbaseRestart, StartsAfterAKillWhileTheOldPostmasterAwaitsCollection) {
  // The dead postmaster and its backends come to this process, which leaves them uncollected
  // until the end, as a busy or slow parent would.
  qm::testing::become_subreaper();
  qm::testing::TempDir folder;
  folder.write("localbase.json", R"({"port": 0, "model_proxy_port": 0, "postgres_durable": false})");
  const std::vector<std::string> argv = {LOCALBASE_EXECUTABLE, "--data-dir", folder.path().string()};
  {
    ChildProcess first(argv, Environment::current());
    ASSERT_TRUE(first.wait_for_line(Stream::out, "localbase ready at", 120s)) << first.transcript();
    const pid_t postmaster = std::stoi(first_line(folder.path() / "postgres" / "postmaster.pid"));
    ASSERT_EQ(::kill(postmaster, SIGKILL), 0);
    first.send_signal(SIGKILL);
    ASSERT_TRUE(first.wait_for_exit());
    ASSERT_TRUE(becomes_zombie(postmaster));
    ASSERT_TRUE(std::filesystem::exists(folder.path() / "postgres" / "postmaster.pid"));
  }

  ChildProcess second(argv, Environment::current());
  EXPECT_TRUE(second.wait_for_line(Stream::out, "localbase ready at", 120s)) << second.transcript();
  EXPECT_TRUE(second.any_line_contains(Stream::err, "Removing the stale")) << second.transcript();
  second.send_signal(SIGTERM);
  const auto ended = second.wait_for_exit(90s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->exited && ended->code == 0) << second.transcript();
  EXPECT_TRUE(qm::testing::wait_for_no_descendants().empty());
}

}  // namespace
