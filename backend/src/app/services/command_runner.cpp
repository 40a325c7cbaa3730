/*
 * Runs one command with its standard output sent to a temporary file, waits for it within a time
 * limit, then returns the exit code and the whole file.
 */
#include "app/services/command_runner.hpp"

#include <fstream>
#include <iterator>

#include "app/services/process_handle.hpp"
#include "app/services/temporary_paths.hpp"

namespace taskling {
namespace {
namespace net = qm::net;
}  // namespace

net::awaitable<CommandResult> run_command(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                                          std::optional<std::filesystem::path> standard_error) {
  // A file rather than a pipe: the command can print any amount without a reader keeping up.
  const TemporaryFile output("quillomark-command-", ".out");
  const auto process = spawn_process(argv, {.standard_output = output.path(), .standard_error = standard_error});
  bool timed_out = false;
  // Only the timeout is caught, and merely noted, since the handler can't `co_await`; the kill and
  // second wait follow outside it.
  try {
    co_await process->wait(timeout);
  } catch (const ProcessWaitTimeout&) {
    timed_out = true;
  }
  if (timed_out) {
    process->kill();
    // Waits again without a limit, so the process has ended before the exception leaves. Anything
    // printed up to then is discarded.
    co_await process->wait();
    throw CommandTimeout(argv.front() + " did not finish within " + std::to_string(timeout.count()) + " ms");
  }
  std::ifstream file(output.path(), std::ios::binary);
  // The wait has returned, so the return code is set and the command has finished its own writing
  // to the file.
  CommandResult result{*process->return_code(), std::string(std::istreambuf_iterator<char>(file), {})};
  co_return result;
}

}  // namespace taskling
