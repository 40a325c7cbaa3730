#pragma once
// A browser's DevTools HTTP endpoint ("http://127.0.0.1:9222/"): its "json/version" document names
// the browser-level WebSocket that every DevTools connection goes through.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "qm/net/asio.hpp"

namespace qm::browser_agent::cdp {

struct EndpointVersion {
  std::string base_url;               // normalised, ending in "/"
  std::string websocket_debugger_url;  // "ws://127.0.0.1:9222/devtools/browser/<id>"
  std::string browser;                 // "Chrome/126.0.6478.126", as the browser reports it
};

// The URL with exactly one "/" at its end.
[[nodiscard]] std::string normalize_base_url(std::string_view base_url);

// Reads "json/version" below the base URL. Throws CdpError saying what was wrong: nothing
// answering, an HTTP error status, a body that is not JSON, or no usable "webSocketDebuggerUrl";
// EndpointTimeout when a connection was made but no answer came within the time limit.
[[nodiscard]] net::awaitable<EndpointVersion> read_endpoint_version(std::string base_url,
                                                                    std::chrono::milliseconds timeout);

// The normalised base URL when a live endpoint answers there within the time limit, else nothing.
// A refused connection answers at once, so probing a closed port costs no waiting.
[[nodiscard]] net::awaitable<std::optional<std::string>> probe_endpoint(std::string base_url,
                                                                        std::chrono::milliseconds timeout);

}  // namespace qm::browser_agent::cdp
