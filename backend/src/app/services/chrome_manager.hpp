#pragma once
// The backend's one connection to the user's browser, shared by every route and task.

#include <functional>
#include <optional>
#include <string>

#include "app/services/browser_detect.hpp"
#include "qm/net/asio.hpp"

namespace taskling {

class ChromeManager {
 public:
  using BrowserDetector = std::function<std::optional<BrowserInfo>()>;

  // Detects the browser once at creation; tests pass a detector over fixture folders.
  explicit ChromeManager(const BrowserDetector& detect = [] { return detect_default_browser(); });

  // The liveness check; false while no browser session is open.
  [[nodiscard]] qm::net::awaitable<bool> is_connected();
  // Releases whatever connection there is. Never fails.
  qm::net::awaitable<void> disconnect();

  [[nodiscard]] const std::optional<BrowserInfo>& browser_info() const { return browser_info_; }
  // The detected browser's display name, or nothing without one.
  [[nodiscard]] std::optional<std::string> browser_name() const;

 private:
  std::optional<BrowserInfo> browser_info_;
};

}  // namespace taskling
