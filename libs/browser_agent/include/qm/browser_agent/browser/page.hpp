#pragma once
// One tab as the agent works in it: the tab's DevTools session and the sessions of its
// out-of-process iframes (attached automatically, so that the page state and the actions reach
// into frames of other sites), its loading state, and its JavaScript dialogs, which are answered
// at once so that they never hang the agent.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm/browser_agent/cdp/connection.hpp"
#include "qm/browser_agent/cdp/session.hpp"
#include "qm/net/asio.hpp"

namespace qm::browser_agent {

struct DialogRecord {
  std::string type;     // "alert", "confirm", "prompt", "beforeunload"
  std::string message;
  bool accepted = true;
};

class Page {
 public:
  explicit Page(cdp::Session session);
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  ~Page();

  // Turns on what the agent relies on: page events, dialogs, out-of-process iframes. Throws
  // cdp::CdpError when the tab has gone.
  net::awaitable<void> prepare();

  [[nodiscard]] const cdp::Session& session() const { return session_; }
  [[nodiscard]] const std::string& target_id() const { return session_.target_id(); }
  // The session that owns the nodes of a target (the tab itself or one of its iframes); the tab's
  // own session when the frame is unknown (it has gone).
  [[nodiscard]] const cdp::Session& session_for(const std::string& target_id) const;
  // Sessions of the out-of-process iframes currently attached, in attach order.
  [[nodiscard]] std::vector<cdp::Session> frame_sessions() const;

  // Runs an expression in the top document and returns its value (by value). Throws
  // cdp::CdpError, or std::runtime_error with the page's exception text.
  net::awaitable<cdp::Json> evaluate(std::string expression,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  [[nodiscard]] net::awaitable<std::string> url() const;
  [[nodiscard]] net::awaitable<std::string> title() const;

  // Navigates and waits for the page to load (within the limit; a page still loading then is
  // left to load on). Throws std::runtime_error when the browser refuses the address.
  net::awaitable<void> navigate(const std::string& url, std::chrono::milliseconds limit = std::chrono::seconds(15));
  // After an action: when it started a navigation, waits for it to load (within the limit).
  net::awaitable<void> wait_until_settled(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Number of navigations of the top frame so far (an action compares it before and after).
  [[nodiscard]] std::uint64_t navigation_count() const;

  // Dialogs that opened since the last call, in order.
  [[nodiscard]] std::vector<DialogRecord> take_dialogs();

 private:
  struct State;
  void subscribe(net::asio::any_io_executor executor);

  cdp::Session session_;
  std::shared_ptr<State> state_;
};

}  // namespace qm::browser_agent
