/*
 * Finds the ids of processes whose command line contains a given text, with one coroutine compiled
 * per platform: macOS runs pgrep and parses the ids it prints, other systems walk /proc and search
 * each process's cmdline. Both drop this process's own id. Failures shorten or empty the list
 * instead of throwing, so an empty answer does not prove that nothing runs.
 */
#include "app/services/process_table.hpp"

#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>

#ifdef __APPLE__
#include <sstream>

#include "app/services/command_runner.hpp"
#else
#include <filesystem>
#include <fstream>
#include <iterator>
#endif

namespace taskling {
namespace {
namespace net = qm::net;
}  // namespace

#ifdef __APPLE__

net::awaitable<std::vector<pid_t>> find_processes(std::string_view pattern) {
  std::vector<pid_t> found;
  if (pattern.empty()) co_return found;
  CommandResult result;
  try {
    std::vector<std::string> argv{"/usr/bin/pgrep", "-f", std::string(pattern)};
    result = co_await run_command(std::move(argv), std::chrono::seconds(5));
  } catch (const std::exception&) {
    co_return found;  // pgrep could not answer: nothing known to run
  }
  // pgrep exits with 1 when nothing matches, so no match and an error both end here with an empty
  // list.
  if (result.exit_code != 0) co_return found;
  std::istringstream lines(result.standard_output);
  for (long id; lines >> id;) {
    if (id != ::getpid()) found.push_back(static_cast<pid_t>(id));
  }
  co_return found;
}

#else

namespace {

std::optional<pid_t> process_id_of(const std::string& name) {
  pid_t id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  // Leftover characters reject the name as a parse error does: "1234" passes, "self" and "12ab" do
  // not.
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return id;
}

}  // namespace

net::awaitable<std::vector<pid_t>> find_processes(std::string_view pattern) {
  namespace fs = std::filesystem;
  std::vector<pid_t> found;
  if (pattern.empty()) co_return found;
  const pid_t self = ::getpid();
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const auto id = process_id_of(entry->path().filename().string());
    if (!id || *id == self) continue;
    // If the process has ended by now, the file does not open, the text stays empty and the
    // non-empty pattern cannot match.
    std::ifstream file(entry->path() / "cmdline", std::ios::binary);
    std::string command_line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Arguments are separated by NUL bytes; pgrep matches them joined by blanks.
    while (!command_line.empty() && command_line.back() == '\0') command_line.pop_back();
    for (char& c : command_line) {
      if (c == '\0') c = ' ';
    }
    if (command_line.find(pattern) != std::string::npos) found.push_back(*id);
  }
  co_return found;
}

#endif

}  // namespace taskling
