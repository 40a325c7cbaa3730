/*
 * Turns the arguments into a CommandLine: an optional leading command, then options in pairs of
 * name and value, then defaults for the folders left empty. Wrong input is reported by throwing
 * std::invalid_argument with a text meant for the user. The environment and the root flag are
 * passed in, so the result does not depend on hidden lookups for them.
 */
#include "command_line.hpp"

#include <charconv>
#include <functional>
#include <stdexcept>

namespace localbase {
namespace {

std::uint16_t parse_port(const std::string& text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "80x" is caught by the end
  // check, "" and "-1" by the error and "70000" by the range. Port 0 is accepted.
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) {
    throw std::invalid_argument("--port needs a number from 0 to 65535, not \"" + text + "\"");
  }
  return static_cast<std::uint16_t>(value);
}

// Root gets a fixed folder whatever the environment says; otherwise XDG_DATA_HOME goes before
// HOME. A variable set to an empty text counts as unset.
std::filesystem::path default_data_dir(const std::function<const char*(const char*)>& environment, bool as_root) {
  if (as_root) return "/var/lib/quillomark/localbase";
  if (const char* data_home = environment("XDG_DATA_HOME"); data_home && *data_home) {
    return std::filesystem::path(data_home) / "quillomark" / "localbase";
  }
  if (const char* home = environment("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / "quillomark" / "localbase";
  }
  throw std::invalid_argument("neither HOME nor XDG_DATA_HOME is set: give the data folder with --data-dir");
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments,
                               const std::function<const char*(const char*)>& environment, bool as_root) {
  CommandLine line;
  std::size_t index = 0;
  // Without a leading command the default one stays in place and index remains 0, so the first
  // argument is read as an option.
  if (!arguments.empty() && !arguments[0].starts_with("-")) {
    if (arguments[0] == "serve") line.command = Command::serve;
    else if (arguments[0] == "print-env") line.command = Command::print_env;
    else if (arguments[0] == "help") line.command = Command::help;
    else throw std::invalid_argument("unknown command \"" + arguments[0] + "\"; use serve or print-env");
    index = 1;
  }
  for (; index < arguments.size(); ++index) {
    const std::string& option = arguments[index];
    if (option == "--help" || option == "-h") {
      line.command = Command::help;
      continue;
    }
    if (index + 1 >= arguments.size()) throw std::invalid_argument(option + " needs a value");
    // Steps onto the value, and the loop then steps past it: in "serve --port 8080" the option is
    // at 1, the value at 2, and the loop ends at 3.
    const std::string& value = arguments[++index];
    // Only --data-dir applies to print-env; the others fall through to the error there.
    const bool serving = line.command == Command::serve;
    if (option == "--data-dir") line.data_dir = value;
    else if (option == "--host" && serving) line.host = value;
    else if (option == "--port" && serving) line.port = parse_port(value);
    else if (option == "--supabase-dir" && serving) line.supabase_dir = value;
    else if (option == "--deno" && serving) line.deno = value;
    else if (option == "--postgres-bin" && serving) line.postgres_bin = value;
    else throw std::invalid_argument("unknown option \"" + option + "\" for this command; see --help");
  }
  // Returns before the defaults, so help works even where neither HOME nor XDG_DATA_HOME is set.
  if (line.command == Command::help) return line;
  if (line.data_dir.empty()) line.data_dir = default_data_dir(environment, as_root);
  // Fixes a relative folder against the current directory now, so a later change of directory does
  // not move it.
  line.data_dir = std::filesystem::absolute(line.data_dir);
  if (line.supabase_dir.empty()) line.supabase_dir = LOCALBASE_DEFAULT_SUPABASE_DIR;
  // Must follow the default for supabase_dir, from which it is built: "/srv/s" gives
  // "/srv/s/node_modules/.bin/deno".
  if (line.deno.empty()) line.deno = line.supabase_dir / "node_modules" / ".bin" / "deno";
  return line;
}

// The default folders are spelled out here as text and must be kept in step with default_data_dir.
std::string usage() {
  return "usage:\n"
         "  localbase [serve] [--data-dir DIR] [--host ADDRESS] [--port N] [--supabase-dir DIR] [--deno PATH]\n"
         "                    [--postgres-bin DIR]\n"
         "      start PostgreSQL and serve the hosted service's API; stops on SIGINT or SIGTERM\n"
         "  localbase print-env [--data-dir DIR]\n"
         "      print SUPABASE_URL, SUPABASE_ANON_KEY and SUPABASE_JWT_SECRET (shell assignments), creating\n"
         "      the settings when missing\n"
         "The data folder (default ~/.local/share/quillomark/localbase; /var/lib/quillomark/localbase for\n"
         "root) holds localbase.json (settings),\n"
         "the database, logs/ and the mailbox.\n";
}

}  // namespace localbase
