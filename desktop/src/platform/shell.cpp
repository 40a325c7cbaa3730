/*
 * Joins the page, the application and the main thread. Work from other threads enters a locked
 * queue, and the platform's loop is woken to run it. Events for the page take the same road, then
 * wait in a second list until the page reports ready. Messages from the page are parsed, and
 * either mark it ready or go to the host with a responder that answers through the queue.
 */
#include "platform/shell.hpp"

#include "bridge/bridge_protocol.hpp"

#include <qm/log.hpp>

namespace rookwise_lib::platform {
namespace {

const qm::log::Logger kLog("quillomark.shell");

// Events for a page that never becomes ready are capped so they cannot grow without bound.
constexpr std::size_t kMaxPendingEvents = 10000;

std::string origin_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::size_t path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

}  // namespace

struct Shell::MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  std::function<void()> wake;  // empty once the loop has ended

  void push(std::function<void()> task) {
    std::lock_guard lock(mutex);
    if (!wake) return;
    tasks.push_back(std::move(task));
    // Only the first task wakes the loop; take() empties the whole queue, so the next push wakes
    // it again.
    if (tasks.size() == 1) wake();
  }
  std::deque<std::function<void()>> take() {
    std::lock_guard lock(mutex);
    // Moves the tasks out so they run without the lock and may post more; those wait for the next
    // round.
    return std::exchange(tasks, {});
  }
  void close() {
    std::lock_guard lock(mutex);
    wake = nullptr;
    tasks.clear();
  }
};

Shell::Shell(ShellHost& host, ShellConfig config)
    : host_(host), config_(std::move(config)), queue_(std::make_shared<MainQueue>()) {
  // This holds a bare pointer to the shell, so close() must clear it before the shell is gone.
  queue_->wake = [this] { wake_main_thread_impl(); };
}

Shell::~Shell() { queue_->close(); }

int Shell::run(const std::vector<std::string>& arguments) {
  exit_code_ = run_impl(arguments);
  queue_->close();
  host_.on_exit();
  return exit_code_;
}

void Shell::post(std::function<void()> task) { queue_->push(std::move(task)); }

void Shell::run_posted_tasks() {
  for (auto& task : queue_->take()) task();
}

void Shell::emit(std::string event, nlohmann::json payload) {
  // The script is built on the caller's thread, but the ready flag and waiting list are touched
  // only inside the task, so they need no lock.
  post([this, script = event_script(event, payload)]() mutable {
    if (page_ready_) {
      evaluate_script_impl(script);
      return;
    }
    if (pending_events_.size() == kMaxPendingEvents) {
      kLog.warning("the page has not become ready; dropping its oldest queued event");
      pending_events_.pop_front();
    }
    pending_events_.push_back(std::move(script));
  });
}

void Shell::quit(int exit_code) {
  exit_code_ = exit_code;
  quit_impl();
}

bool Shell::is_app_address(std::string_view address) const {
  const std::string origin = origin_of(config_.start_url);
  return address == origin || address.starts_with(origin + "/");
}

void Shell::receive_bridge_message(std::string_view text, std::function<void(std::string reply)> reply) {
  BridgeMessage message;
  try {
    message = parse_bridge_message(text, config_.invoke_key);
  } catch (const std::exception& error) {
    kLog.warning("%s", error.what());
    reply(reply_text({false, error.what()}));
    return;
  }
  if (message.kind == BridgeMessage::Kind::ready) {
    page_ready_ = true;
    // Queued events go out oldest first, before the ready message is answered.
    while (!pending_events_.empty()) {
      evaluate_script_impl(pending_events_.front());
      pending_events_.pop_front();
    }
    reply(reply_text({true, nullptr}));
    return;
  }
  // Answers may come from any thread; the reply itself always goes out on the main thread.
  Responder responder(message.command, [queue = queue_, reply = std::move(reply)](Responder::Answer answer) {
    queue->push([reply, text = reply_text(answer)] { reply(text); });
  });
  host_.on_invoke(config_.window.label, Invocation{message.command, std::move(message.args), std::move(responder)});
}

// A new page has no bridge yet, so events queue again until it reports ready.
void Shell::page_load_started() { page_ready_ = false; }

}  // namespace rookwise_lib::platform
