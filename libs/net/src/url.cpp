/*
 * Splits an absolute http, https, ws or wss URL into scheme, host, port and request target, and
 * rebuilds the authority from those parts. Parsing cuts the text at "://", then at the first '/',
 * '?' or '#', and last separates host from port. Input it can't accept raises
 * std::invalid_argument through one local helper, and the later steps rely on that helper not
 * returning.
 */
#include "qm/net/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace qm::net {
namespace {

std::uint16_t default_port(std::string_view scheme) {
  return (scheme == "https" || scheme == "wss") ? 443 : 80;
}

}  // namespace

std::string Url::authority() const {
  // The host is stored without brackets, so an IPv6 address gets them back here: "::1" with port
  // 8443 becomes "[::1]:8443".
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port == default_port(scheme)) return shown_host;
  return shown_host + ":" + std::to_string(port);
}

Url parse_url(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    throw std::invalid_argument("Invalid URL '" + std::string(text) + "': " + std::string(why));
  };
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) fail("expected scheme://host");
  Url url;
  url.scheme = std::string(text.substr(0, scheme_end));
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" && url.scheme != "wss") {
    fail("only http, https, ws and wss are supported");
  }
  std::string_view rest = text.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // A fragment is not sent to the server, so it is cut off here.
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) fail("credentials in URLs are not supported");
  if (authority.empty()) fail("missing host");

  std::string_view port_text;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) fail("unclosed IPv6 address");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') fail("unexpected text after the IPv6 address");
      port_text = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (url.host.empty()) fail("missing host");
  url.port = default_port(url.scheme);
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The end check refuses trailing text such as "12ab", where from_chars stops at the 'a'. The
    // range is tested before the cast, since 70000 would otherwise wrap to 4464.
    if (error != std::errc{} || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      fail("invalid port");
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  url.target = target.empty() ? "/" : std::string(target);
  // A request target has to start with a slash, so "?q" becomes "/?q".
  if (url.target.front() == '?') url.target.insert(url.target.begin(), '/');
  return url;
}

}  // namespace qm::net
