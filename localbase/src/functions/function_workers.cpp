/*
 * Starts, watches and stops one process per server function. port_of() is the way in: it reuses a
 * live worker, replaces one that has ended, and otherwise launches one and learns its port by
 * reading the log the process writes to. The Worker entries in workers_ are shared by concurrent
 * calls, with the starting flag keeping a second call from launching a second process while the
 * first is suspended. Waiting is done with timed sleeps that leave the executor free for other
 * requests.
 */
#include "functions/function_workers.hpp"

#include <cctype>
#include <algorithm>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "child_process.hpp"
#include "qm/log.hpp"

namespace localbase {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const qm::log::Logger logger("localbase.functions");

// The timeout message in start() spells out 60 s, so change both together.
constexpr auto start_limit = 60s;
constexpr auto poll_interval = 25ms;

// The name comes from the URL and is joined to functions_dir and log_dir, so dots and slashes are
// refused: "../x" fails, "send-mail" passes. A leading underscore marks shared code, not a
// function.
bool is_function_name(const std::string& name) {
  if (name.empty() || name.front() == '_' || name.size() > 100) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

// Deno announces its address on its error stream: "Listening on http://127.0.0.1:PORT/".
std::uint16_t announced_port(const fs::path& log, std::uintmax_t from) {
  std::ifstream in(log);
  in.seekg(static_cast<std::streamoff>(from));
  static const std::regex listening(R"(Listening on http://127\.0\.0\.1:(\d+)/)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch match;
    if (std::regex_search(line, match, listening)) return static_cast<std::uint16_t>(std::stoi(match[1]));
  }
  return 0;
}

// Workers get only the variables named here plus those added in start(), not localbase's whole
// environment. An unset variable is left out instead of being passed empty.
std::vector<std::string> inherited(std::initializer_list<const char*> names) {
  std::vector<std::string> entries;
  for (const char* name : names) {
    if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  }
  return entries;
}

}  // namespace

FunctionWorkers::FunctionWorkers(FunctionRuntime runtime) : runtime_(std::move(runtime)) {}

FunctionWorkers::~FunctionWorkers() { stop_all(); }

bool FunctionWorkers::exists(const std::string& name) const {
  return is_function_name(name) && fs::is_regular_file(runtime_.functions_dir / name / "index.ts");
}

qm::net::awaitable<std::uint16_t> FunctionWorkers::port_of(const std::string& name) {
  // A std::map keeps references to its elements valid when others are inserted, so this one
  // survives the suspensions below. Entries are reset but not erased for the same reason.
  Worker& worker = workers_[name];
  while (worker.starting) co_await qm::net::sleep_for(poll_interval);
  // A worker's death is noticed only here, on the next call, not when it happens.
  if (worker.pid > 0 && exit_code_if_ended(worker.pid)) {
    logger.warning("The worker of %s ended; starting a new one", name);
    worker = Worker{};
  }
  if (worker.pid <= 0) {
    // Set before the first suspension and cleared on both ways out; left set after a failure, it
    // would make later calls for this function wait forever. A call that was waiting then finds
    // pid at -1 and tries a start of its own.
    worker.starting = true;
    try {
      co_await start(name, worker);
    } catch (...) {
      worker.starting = false;
      throw;
    }
    worker.starting = false;
  }
  co_return worker.port;
}

qm::net::awaitable<void> FunctionWorkers::start(const std::string& name, Worker& worker) {
  if (!fs::exists(runtime_.deno)) {
    throw std::runtime_error("Deno is missing at " + runtime_.deno.string() +
                             "; run ./qm setup (it installs supabase/node_modules)");
  }
  // Failures are ignored here.
  std::error_code ignored;
  fs::create_directories(runtime_.log_dir, ignored);
  fs::create_directories(runtime_.cache_dir, ignored);
  const fs::path log = runtime_.log_dir / (name + ".log");
  // The log is kept across starts, so its present size marks where this process's output begins.
  const std::uintmax_t from = fs::exists(log) ? fs::file_size(log) : 0;

  std::vector<std::string> environment = inherited({"PATH", "HOME", "TMPDIR", "LANG", "TZ"});
  environment.insert(environment.end(),
                     {"DENO_DIR=" + runtime_.cache_dir.string(), "DENO_NO_UPDATE_CHECK=1", "NO_COLOR=1",
                      // Deno.serve() without an address listens where this says: a free loopback port.
                      "DENO_SERVE_ADDRESS=tcp:127.0.0.1:0"});
  environment.insert(environment.end(), runtime_.environment.begin(), runtime_.environment.end());
  // Read access covers the parent of the functions folder, which takes in the shared code and
  // node_modules beside it.
  const fs::path root = runtime_.functions_dir.parent_path();
  worker.pid = start_child({.argv = {runtime_.deno.string(), "run", "--no-prompt", "--no-lock",
                                     // npm: imports resolve from the project's node_modules.
                                     "--node-modules-dir=manual", "--allow-net", "--allow-env",
                                     "--allow-read=" + root.string(), (runtime_.functions_dir / name / "index.ts").string()},
                            .environment = environment,
                            .log_file = log,
                            .signal_on_parent_death = SIGTERM});
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Checked before the log, so a process that dies early is reported at once instead of after
    // the full limit. Setting pid to -1 keeps a later stop from signalling a number the system may
    // have given to another process.
    if (const auto code = exit_code_if_ended(worker.pid)) {
      worker.pid = -1;
      throw std::runtime_error("the function " + name + " stopped while starting (exit code " +
                               std::to_string(*code) + "):\n" + file_tail(log));
    }
    worker.port = announced_port(log, from);
    if (worker.port != 0) {
      logger.info("Function %s is served by process %d on port %d", name, static_cast<int>(worker.pid),
                  static_cast<int>(worker.port));
      co_return;
    }
    co_await qm::net::sleep_for(poll_interval);
  }
  // Killed outright: a worker that never announced a port cannot be used, and leaving it would put
  // a second one beside it on the next call.
  stop_child(worker.pid, SIGKILL, 1s);
  worker.pid = -1;
  throw std::runtime_error("the function " + name + " did not start serving within 60 s:\n" + file_tail(log));
}

// Each worker gets SIGTERM and 5 s, one after the other, so several slow ones add up. Entries are
// reset, so calling this again, as the destructor does after a normal shutdown, does nothing.
void FunctionWorkers::stop_all() noexcept {
  for (auto& [name, worker] : workers_) {
    if (worker.pid > 0) stop_child(worker.pid, SIGTERM, 5s);
    worker = Worker{};
  }
}

}  // namespace localbase
