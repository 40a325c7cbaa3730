#pragma once
// One running localbase: the data folder's lock, PostgreSQL with the hosted schema, and the HTTP
// server with every service mounted. run() returns when a termination signal arrives (0) or
// PostgreSQL ends on its own (1); everything started is stopped on the way out.

#include "command_line.hpp"

namespace localbase {

[[nodiscard]] int run_instance(const CommandLine& line);

// The settings the rest of the system needs, as shell assignments.
[[nodiscard]] int print_environment(const CommandLine& line);

}  // namespace localbase
