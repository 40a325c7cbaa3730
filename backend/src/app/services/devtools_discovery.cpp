/*
 * Looks for a DevTools endpoint on the local machine by reading port files from the browser's data
 * folder and probing loopback addresses one after another. Discovery stops at the first address
 * that answers and falls back to port 9222. A separate check of a known endpoint sorts the outcome
 * into live, busy or gone, so that slowness is not taken for absence.
 */
#include "app/services/devtools_discovery.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <vector>

#include "qm/browser_agent/cdp/endpoint.hpp"
#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace {

namespace net = qm::net;

namespace fs = std::filesystem;
const qm::log::Logger log{"app.services.chrome_manager"};

constexpr auto probe_timeout = std::chrono::seconds(1);

// The port file is read in binary mode and `getline` strips only the line feed, so a line ending
// in CR LF keeps its CR: "9222\r" becomes "9222".
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// The browser may listen on only one of these loopback addresses. The spelling, final slash
// included, must match the fallback list in `discover_cdp_endpoint`, which compares addresses as
// plain text.
std::vector<std::string> loopback_urls(int port) {
  const std::string suffix = ":" + std::to_string(port) + "/";
  return {"http://127.0.0.1" + suffix, "http://localhost" + suffix, "http://[::1]" + suffix};
}

}  // namespace

std::optional<int> read_devtools_active_port(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string first_line;
  if (!in || !std::getline(in, first_line)) return std::nullopt;
  // Only digits count, so undecodable bytes never make a number.
  const std::string_view text = trimmed(first_line);
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Parsing must use up the whole text: "9222x" stops at the "x" and is rejected, as is a number
  // too large for an int.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

net::awaitable<std::optional<std::string>> probe_cdp_endpoint(std::string base_url) {
  return qm::browser_agent::cdp::probe_endpoint(std::move(base_url), probe_timeout);
}

net::awaitable<EndpointState> check_cdp_endpoint(std::string base_url) {
  // Other kinds of exception pass through to the caller.
  try {
    (void)co_await qm::browser_agent::cdp::read_endpoint_version(std::move(base_url), probe_timeout);
    co_return EndpointState::live;
  } catch (const qm::browser_agent::cdp::EndpointTimeout&) {
    co_return EndpointState::busy;
  } catch (const qm::browser_agent::cdp::CdpError&) {
    co_return EndpointState::gone;
  }
}

net::awaitable<std::optional<std::string>> discover_cdp_endpoint(const std::optional<BrowserInfo>& browser) {
  if (!browser) co_return std::nullopt;
  std::vector<std::string> probed;
  // True for an address not yet tried. If a port file says 9222, both fallback addresses have
  // already been probed and are skipped.
  auto first_probe = [&probed](const std::string& url) { return std::ranges::find(probed, url) == probed.end(); };
  // Named arrays, not braced lists, in these loops: GCC 12 miscompiles a braced list whose loop
  // body awaits.
  const std::array<fs::path, 2> port_files{browser->user_data_dir / "DevToolsActivePort",
                                           browser->user_data_dir / "User Data" / "DevToolsActivePort"};
  // Probes run in sequence: two files with different ports give six addresses and the fallback two
  // more, so with a one-second limit each the search can take about eight seconds.
  for (const fs::path& file : port_files) {
    const auto port = read_devtools_active_port(file);
    if (!port) continue;
    for (const std::string& url : loopback_urls(*port)) {
      if (!first_probe(url)) continue;
      probed.push_back(url);
      if (auto live = co_await probe_cdp_endpoint(url)) {
        log.info("Discovered CDP endpoint via DevToolsActivePort (%s): %s", file.string(), *live);
        co_return live;
      }
    }
  }
  const std::array<std::string, 2> customary{"http://127.0.0.1:9222/", "http://localhost:9222/"};
  for (const std::string& url : customary) {
    if (!first_probe(url)) continue;
    probed.push_back(url);
    if (auto live = co_await probe_cdp_endpoint(url)) {
      log.info("Discovered CDP endpoint via fallback: %s", *live);
      co_return live;
    }
  }
  co_return std::nullopt;
}

}  // namespace taskling
