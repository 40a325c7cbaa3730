#pragma once
// The backend's one connection to the user's browser, shared by every route and task: it attaches
// to the running browser when that exposes a DevTools endpoint, or launches an isolated instance
// on a copy of the chosen profile beside the user's own windows.
//
// Used only from the service's event loop. Connects and disconnects take turns: one that arrives
// while another is under way waits for it, so a disconnect (the service's stop work above all)
// can never miss a browser that a connect was still launching.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/services/browser_detect.hpp"
#include "app/services/browser_launch.hpp"
#include "qm/browser_agent/browser/browser_session.hpp"
#include "qm/net/asio.hpp"

namespace taskling {

enum class ConnectMode { automatic, attach, relaunch };
enum class ConnectionMode { attached, launched };

// "auto", "attach", "relaunch" exactly; anything else is nothing.
[[nodiscard]] std::optional<ConnectMode> parse_connect_mode(std::string_view text);
[[nodiscard]] std::string_view connect_mode_name(ConnectMode mode);
[[nodiscard]] std::string_view connection_mode_name(ConnectionMode mode);

// A failure of the manager itself; its message is shown to the user.
class ChromeManagerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ChromeManager {
 public:
  using BrowserDetector = std::function<std::optional<BrowserInfo>()>;

  // Detects the browser at creation and again on every refresh; tests pass a detector over
  // fixture folders. `chrome_profile` is the CHROME_PROFILE setting.
  explicit ChromeManager(
      BrowserDetector detect = [] { return detect_default_browser(); },
      std::optional<std::string> chrome_profile = std::nullopt);
  // A launched instance still held is killed and its files deleted.
  ~ChromeManager();
  ChromeManager(const ChromeManager&) = delete;
  ChromeManager& operator=(const ChromeManager&) = delete;

  // The liveness check: false without a session; a launched process that has exited, an endpoint
  // that stopped answering or a closed DevTools connection resets the manager to disconnected.
  [[nodiscard]] qm::net::awaitable<bool> is_connected();
  // The open session; the runner keeps its own reference for a run's clean-up. Throws
  // ChromeManagerError when disconnected.
  [[nodiscard]] std::shared_ptr<qm::browser_agent::BrowserSession> browser() const;
  // Profile folder of the current connection: none when attached, for Dia and when disconnected.
  [[nodiscard]] std::optional<std::string> profile() const;
  [[nodiscard]] std::optional<ConnectionMode> connection_mode() const;

  [[nodiscard]] const std::optional<BrowserInfo>& browser_info() const { return browser_info_; }
  [[nodiscard]] std::optional<std::string> browser_name() const;
  // Runs detection again; a result replaces the stored browser, none keeps it.
  void refresh_browser_info();
  // Whether a process of the detected browser runs (launched instances count).
  [[nodiscard]] qm::net::awaitable<bool> is_browser_running() const;
  // An endpoint that the running browser already exposes (see devtools_discovery.hpp).
  [[nodiscard]] qm::net::awaitable<std::optional<std::string>> find_existing_endpoint() const;
  [[nodiscard]] std::vector<BrowserProfile> list_profiles() const;

  // Connects in the given mode; returns at once when the wanted connection is in place. Throws
  // ChromeManagerError with the message for the user.
  qm::net::awaitable<void> connect(std::optional<std::string> profile, ConnectMode mode = ConnectMode::automatic);
  // Ends the connection: an attached browser keeps running, a launched one is terminated and its
  // profile copy removed. Never throws.
  qm::net::awaitable<void> disconnect();

 private:
  struct Connection {
    std::shared_ptr<qm::browser_agent::BrowserSession> session;
    ConnectionMode mode;
    std::optional<std::string> profile;
    std::string cdp_url;
    std::optional<LaunchedBrowser> launched;  // the process, launch log and profile copy
  };
  class Turn;

  qm::net::awaitable<Turn> wait_turn();
  qm::net::awaitable<void> disconnect_in_turn();
  qm::net::awaitable<void> mark_disconnected();
  qm::net::awaitable<bool> try_attach(std::optional<std::string>& attach_error);
  qm::net::awaitable<void> launch(const std::string& display_name, const std::string& profile, ConnectMode mode);

  BrowserDetector detect_;
  std::optional<std::string> chrome_profile_;
  std::optional<BrowserInfo> browser_info_;
  std::optional<Connection> connection_;
  // Counts connections made and dropped, so that a liveness check that waited on a probe does not
  // act on a connection that was replaced meanwhile.
  std::uint64_t generation_ = 0;
  bool busy_ = false;
};

}  // namespace taskling
