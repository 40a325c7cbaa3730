#pragma once
// The server functions of supabase/functions, each run by one long-lived Deno process that serves
// HTTP on a loopback port of its own choosing; started on the first call, restarted when it has
// died, stopped with localbase. Their output goes to <data>/logs/functions/<name>.log.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qm/net/asio.hpp"

namespace localbase {

struct FunctionRuntime {
  std::filesystem::path deno;           // the deno executable
  std::filesystem::path functions_dir;  // <name>/index.ts per function
  std::filesystem::path cache_dir;      // DENO_DIR
  std::filesystem::path log_dir;
  // NAME=value pairs the hosted runtime provides (SUPABASE_URL, keys), added to the basics.
  std::vector<std::string> environment;
};

class FunctionWorkers {
 public:
  explicit FunctionWorkers(FunctionRuntime runtime);
  ~FunctionWorkers();
  FunctionWorkers(const FunctionWorkers&) = delete;
  FunctionWorkers& operator=(const FunctionWorkers&) = delete;

  // The hosted runtime's settings, known once localbase has its address.
  void set_environment(std::vector<std::string> environment) { runtime_.environment = std::move(environment); }

  // Whether a deployable function of that name exists (a folder with index.ts, not "_shared").
  [[nodiscard]] bool exists(const std::string& name) const;
  // The port of the function's running worker, starting it first when needed. Throws
  // std::runtime_error with the worker's own output when it cannot start.
  [[nodiscard]] qm::net::awaitable<std::uint16_t> port_of(const std::string& name);
  void stop_all() noexcept;

 private:
  struct Worker {
    pid_t pid = -1;
    std::uint16_t port = 0;
    bool starting = false;
  };
  qm::net::awaitable<void> start(const std::string& name, Worker& worker);

  FunctionRuntime runtime_;
  std::map<std::string, Worker> workers_;
};

}  // namespace localbase
