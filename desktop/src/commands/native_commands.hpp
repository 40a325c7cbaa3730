#pragma once
// The shell's own commands, answered besides the plug-ins' operations:
//   get_app_pid             the shell's process id (the backend watches it as its parent)
//   emergency_kill_sidecar  last resort: pkill -f on the sidecar's process pattern

#include "bridge/invocation.hpp"

namespace rookwise_lib::native_commands {

// The invoke handler: answers the two commands (names compared exactly) and returns false for
// any other name, which the bridge then reports as not found.
bool handle(const Invocation& invocation);

}  // namespace rookwise_lib::native_commands
