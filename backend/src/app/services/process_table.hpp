#pragma once
// Which processes run with a given text in their command line, as `pgrep -f` answers it. On
// Linux the process table is read from /proc directly (no command to start, a few milliseconds);
// on macOS `pgrep -f` is asked.

#include <sys/types.h>

#include <string_view>
#include <vector>

#include "qm/net/asio.hpp"

namespace taskling {

// The ids of processes whose command line (arguments joined by blanks) contains `pattern`, this
// process excepted. Processes that end while being looked at are left out. Never throws for an
// unreadable entry; an empty pattern matches nothing.
[[nodiscard]] qm::net::awaitable<std::vector<pid_t>> find_processes(std::string_view pattern);

}  // namespace taskling
