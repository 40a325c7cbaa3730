/*
 * Finds a browser's DevTools WebSocket by asking its HTTP endpoint. read_endpoint_version()
 * normalizes the base URL, fetches "json/version" below it and checks the answer step by step,
 * turning HTTP failures and unusable answers into errors that name the URL. probe_endpoint() wraps
 * it for callers who only want to know whether an endpoint is there.
 */
#include "qm/browser_agent/cdp/endpoint.hpp"

#include <nlohmann/json.hpp>

#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/net/client.hpp"

namespace qm::browser_agent::cdp {

// Leaves exactly one slash at the end, so paths can be appended directly: a base ending in "//"
// ends in "/", and an empty one becomes "/".
std::string normalize_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + "/";
}

namespace {

// Empty text counts as blank too, because the search then finds nothing.
bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

net::awaitable<EndpointVersion> read_endpoint_version(std::string base_url, std::chrono::milliseconds timeout) {
  EndpointVersion version;
  version.base_url = normalize_base_url(base_url);
  const std::string url = version.base_url + "json/version";
  // A named request, not a braced temporary: GCC 12 frees a braced argument of a coroutine twice.
  net::ClientRequest request;
  request.url = url;
  request.timeout = timeout;
  net::ClientResponse response;
  try {
    response = co_await net::fetch(std::move(request));
  } catch (const net::HttpError& failure) {
    // A timeout gets its own type, so callers can tell a slow endpoint from one that failed in
    // another way.
    if (failure.kind() == net::HttpError::Kind::timeout) {
      throw EndpointTimeout("The DevTools endpoint " + url + " did not answer in time: " + failure.what());
    }
    throw CdpError("No DevTools endpoint answered at " + url + ": " + failure.what());
  }
  if (response.status != 200) {
    throw CdpError("The DevTools endpoint " + url + " answered HTTP " + std::to_string(response.status));
  }
  // Parsing without exceptions lets malformed JSON and a non-object share the one error below.
  const nlohmann::json document = nlohmann::json::parse(response.body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    throw CdpError("The DevTools endpoint " + url + " answered with something other than a JSON object");
  }
  const auto websocket = document.find("webSocketDebuggerUrl");
  // The WebSocket URL is required, as the connection cannot be opened without it; the browser's
  // name further down is optional and a missing one is no error.
  if (websocket == document.end() || !websocket->is_string() || is_blank(websocket->get_ref<const std::string&>())) {
    throw CdpError("The DevTools endpoint " + url + " names no browser WebSocket (\"webSocketDebuggerUrl\")");
  }
  version.websocket_debugger_url = websocket->get<std::string>();
  if (const auto browser = document.find("Browser"); browser != document.end() && browser->is_string()) {
    version.browser = browser->get<std::string>();
  }
  co_return version;
}

// Returns the normalized base URL, not the caller's spelling, or nothing on a CdpError. Exceptions
// of unrelated types still reach the caller.
net::awaitable<std::optional<std::string>> probe_endpoint(std::string base_url, std::chrono::milliseconds timeout) {
  try {
    const EndpointVersion version = co_await read_endpoint_version(std::move(base_url), timeout);
    co_return version.base_url;
  } catch (const CdpError&) {
    co_return std::nullopt;
  }
}

}  // namespace qm::browser_agent::cdp
