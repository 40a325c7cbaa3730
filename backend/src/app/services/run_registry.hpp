#pragma once
// Every task connection of the service, so that the stop work can end their runs as a client's
// disconnect does (agent tab closed, marks removed, tab switching restored) while the browser is
// still connected: disconnecting it first would leave the agent's tab and its marks behind.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

#include "qm/net/asio.hpp"

namespace taskling {

class RunRegistry {
 public:
  // Ends a connection's run, if it has one, and returns once the run has ended.
  using EndRun = std::function<qm::net::awaitable<void>()>;

  // A connection's place in the registry, given up when it goes.
  class Entry {
   public:
    Entry(RunRegistry& registry, std::uint64_t id) : registry_(registry), id_(id) {}
    ~Entry() { registry_.entries_.erase(id_); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    RunRegistry& registry_;
    std::uint64_t id_;
  };

  [[nodiscard]] Entry add(EndRun end_run);

  // Ends every run at once and returns when all have ended or `limit` has passed, whichever comes
  // first; a run still going at the limit is logged and left to the process's end.
  qm::net::awaitable<void> end_all(std::chrono::steady_clock::duration limit);

 private:
  std::map<std::uint64_t, EndRun> entries_;
  std::uint64_t next_id_ = 0;
};

}  // namespace taskling
