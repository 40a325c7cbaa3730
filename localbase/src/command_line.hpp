#pragma once
// localbase's command line:
//   localbase [serve] [--data-dir DIR] [--host ADDRESS] [--port N] [--supabase-dir DIR] [--deno PATH]
//                     [--postgres-bin DIR]
//   localbase print-env [--data-dir DIR]
//   localbase --help

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace localbase {

enum class Command { serve, print_env, help };

struct CommandLine {
  Command command = Command::serve;
  // default: $XDG_DATA_HOME/quillomark/localbase, or /var/lib/quillomark/localbase for root (whose
  // home PostgreSQL's own system user cannot enter)
  std::filesystem::path data_dir;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::filesystem::path supabase_dir;  // default: the source tree's supabase/
  std::filesystem::path deno;          // default: <supabase dir>/node_modules/.bin/deno
  std::filesystem::path postgres_bin = "/usr/lib/postgresql/15/bin";
};

// `environment` looks up HOME and XDG_DATA_HOME. Throws std::invalid_argument with a message
// that names the bad argument.
[[nodiscard]] CommandLine parse_command_line(const std::vector<std::string>& arguments,
                                             const std::function<const char*(const char*)>& environment,
                                             bool as_root = false);

[[nodiscard]] std::string usage();

}  // namespace localbase
