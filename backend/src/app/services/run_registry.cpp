/*
 * Keeps a function for ending each registered connection's run and, at shutdown, starts them all
 * and waits for them up to a limit. add hands back an Entry whose destructor removes the function
 * again, so the registry must outlive its entries. end_all works on copies of the functions and
 * shares a counter and a timer with their completion handlers.
 */
#include "app/services/run_registry.hpp"

#include <boost/asio/redirect_error.hpp>
#include <exception>
#include <memory>
#include <vector>

#include "qm/log.hpp"

namespace taskling {
namespace {

namespace net = qm::net;

const qm::log::Logger log{"app.services.run_registry"};

// The ending owns its function, so that it may outlive end_all when the limit passes first.
net::awaitable<void> end_one(RunRegistry::EndRun end_run) { co_await end_run(); }

}  // namespace

RunRegistry::Entry RunRegistry::add(EndRun end_run) {
  // Ids count upwards and are not handed out again, so an old Entry cannot erase a newer
  // registration.
  const std::uint64_t id = next_id_++;
  entries_.emplace(id, std::move(end_run));
  return Entry(*this, id);
}

net::awaitable<void> RunRegistry::end_all(std::chrono::steady_clock::duration limit) {
  struct Progress {
    explicit Progress(net::asio::any_io_executor executor) : deadline(std::move(executor)) {}
    net::asio::steady_timer deadline;  // cancelled early when the last run has ended
    std::size_t running = 0;
  };
  // Shared with each completion handler, since an ending that overruns the limit completes after
  // this coroutine's frame is gone.
  auto progress = std::make_shared<Progress>(co_await net::asio::this_coro::executor);
  progress->deadline.expires_after(limit);
  // Copied first: an ending may run at once and change the registry.
  std::vector<EndRun> endings;
  for (const auto& [id, end_run] : entries_) endings.push_back(end_run);
  for (EndRun& end_run : endings) {
    // Counted before the spawn, so a completion that comes early finds its own run in the count.
    ++progress->running;
    net::asio::co_spawn(progress->deadline.get_executor(), end_one(std::move(end_run)),
                        [progress](const std::exception_ptr& failure) {
                          if (failure) {
                            try {
                              std::rethrow_exception(failure);
                            } catch (const std::exception& error) {
                              log.error("Ending a task run at shutdown failed: %s", error.what());
                            }
                          }
                          if (--progress->running == 0) progress->deadline.cancel();
                        });
  }
  // With nothing running nobody would cancel the timer, and the wait would last the whole limit.
  if (progress->running > 0) {
    boost::system::error_code ended_early;
    co_await progress->deadline.async_wait(net::asio::redirect_error(net::use_awaitable, ended_early));
  }
  if (progress->running > 0) {
    log.warning("%zu task runs had not ended after %lld ms; stopping anyway", progress->running,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
  }
}

}  // namespace taskling
