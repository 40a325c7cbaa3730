#include "app/services/chrome_manager.hpp"

#include "qm/log.hpp"

namespace taskling {
namespace {
const qm::log::Logger log{"app.services.chrome_manager"};
}  // namespace

ChromeManager::ChromeManager(const BrowserDetector& detect) : browser_info_(detect()) {
  if (browser_info_) {
    log.info("Using browser: %s", browser_info_->name);
  } else {
    log.warning("Could not detect a Chromium-based default browser");
  }
}

qm::net::awaitable<bool> ChromeManager::is_connected() { co_return false; }

qm::net::awaitable<void> ChromeManager::disconnect() {
  log.info("Browser disconnected");
  co_return;
}

std::optional<std::string> ChromeManager::browser_name() const {
  if (!browser_info_) return std::nullopt;
  return browser_info_->name;
}

}  // namespace taskling
