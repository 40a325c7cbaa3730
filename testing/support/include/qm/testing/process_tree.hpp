#pragma once
// The processes a test started, directly or through the programs it ran. A suite that becomes a
// subreaper keeps every descendant in its own tree even after their parents end (a browser's
// helper processes after the browser was killed), so "nothing is left" can be checked exactly.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace qm::testing {

// Orphaned descendants are re-parented to this process instead of init (Linux).
void become_subreaper();

// Every process below `ancestor` in the process tree (zombies excluded), with its command line.
struct TreeProcess {
  pid_t pid;
  std::string command_line;  // arguments joined by blanks; empty when unreadable
};
[[nodiscard]] std::vector<TreeProcess> descendants_of(pid_t ancestor);

// Waits until this process has no descendants, reaping orphans handed to it meanwhile. Returns
// those still there after `limit` (a limit only against hanging, not a measurement).
[[nodiscard]] std::vector<TreeProcess> wait_for_no_descendants(std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace qm::testing
