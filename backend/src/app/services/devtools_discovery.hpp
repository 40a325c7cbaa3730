#pragma once
// Finding a DevTools endpoint that the user's running browser already exposes: the port in its
// "DevToolsActivePort" file, then the customary port 9222.

#include <filesystem>
#include <optional>
#include <string>

#include "app/services/browser_detect.hpp"
#include "qm/net/asio.hpp"

namespace taskling {

// The port on the first line of a "DevToolsActivePort" file (1 to 65535), else nothing.
[[nodiscard]] std::optional<int> read_devtools_active_port(const std::filesystem::path& file);

// The endpoint probe: the normalised base URL when "json/version" there names a browser
// WebSocket within 1 second, else nothing.
[[nodiscard]] qm::net::awaitable<std::optional<std::string>> probe_cdp_endpoint(std::string base_url);

// The same probe, telling a browser that did not answer within the second (busy) from one that
// refused or answered wrongly (gone).
enum class EndpointState { live, busy, gone };
[[nodiscard]] qm::net::awaitable<EndpointState> check_cdp_endpoint(std::string base_url);

// The first live endpoint among the ports of the browser's "DevToolsActivePort" files (on the
// IPv4, name and IPv6 loopback) and then port 9222; nothing without a browser.
[[nodiscard]] qm::net::awaitable<std::optional<std::string>> discover_cdp_endpoint(const std::optional<BrowserInfo>& browser);

}  // namespace taskling
