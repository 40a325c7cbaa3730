/*
 * Finds and waits out the processes that a test leaves behind, using /proc as the source. A scan
 * records each live process with its parent, then follows the parent links upwards to see who
 * descends from a given pid. Call become_subreaper() before processes can lose their parents:
 * orphans then move to this process instead of init, so the wait still sees them and can reap
 * them.
 */
#include "qm/testing/process_tree.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

namespace qm::testing {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

struct Status {
  pid_t parent = 0;
  char state = '?';
};

// From /proc/<pid>/stat: "pid (comm) state ppid ..."; comm may hold blanks and parentheses.
std::optional<Status> status_of(pid_t pid) {
  const std::string stat = read_whole(fs::path("/proc") / std::to_string(pid) / "stat");
  // Searching from the end skips parentheses inside comm. In "42 (a b) S 7" the last one is at
  // index 7, the state at 9 and the parent pid at 11.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return std::nullopt;
  Status status;
  status.state = stat[close + 2];
  const char* begin = stat.data() + close + 4;
  std::from_chars(begin, stat.data() + stat.size(), status.parent);
  return status;
}

}  // namespace

void become_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    throw std::system_error(errno, std::generic_category(), "prctl(PR_SET_CHILD_SUBREAPER)");
  }
}

std::vector<TreeProcess> descendants_of(pid_t ancestor) {
  std::map<pid_t, pid_t> parents;
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    pid_t pid = 0;
    const auto [last, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are numbers throughout are processes; entries such as "self" are skipped.
    if (failed != std::errc() || last != name.data() + name.size()) continue;
    // A process may exit during the scan; its stat then reads as empty and it is left out, as
    // zombies are.
    const auto status = status_of(pid);
    if (status && status->state != 'Z') parents[pid] = status->parent;
  }
  std::vector<TreeProcess> found;
  for (const auto& [pid, parent] : parents) {
    // With parents 30 to 20 and 20 to 10, pid 30 is found for ancestor 10 in two steps. The walk
    // gives up at pid 1 or at a parent missing from the map.
    for (pid_t up = parent; up > 1;) {
      if (up == ancestor) {
        std::string command_line = read_whole(fs::path("/proc") / std::to_string(pid) / "cmdline");
        while (!command_line.empty() && command_line.back() == '\0') command_line.pop_back();
        for (char& c : command_line) {
          if (c == '\0') c = ' ';
        }
        found.push_back({pid, std::move(command_line)});
        break;
      }
      const auto next = parents.find(up);
      up = next == parents.end() ? 0 : next->second;
    }
  }
  return found;
}

std::vector<TreeProcess> wait_for_no_descendants(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Reaps every child that has already exited, whoever started it, so its exit status is gone
    // for later waits.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    auto left = descendants_of(::getpid());
    // An empty result means success; otherwise these processes outlived the limit. The check
    // follows the scan, so even a zero limit gets one pass.
    if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace qm::testing
