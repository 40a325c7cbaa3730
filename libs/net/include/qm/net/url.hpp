#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::net {

// An absolute http(s) or ws(s) URL split for connecting.
struct Url {
  std::string scheme;  // lower case: http, https, ws, wss
  std::string host;    // without brackets for IPv6
  std::uint16_t port = 0;  // explicit or the scheme's default
  std::string target;  // path and query, at least "/"

  [[nodiscard]] bool secure() const { return scheme == "https" || scheme == "wss"; }
  // host, or host:port when the port is not the scheme's default (for the Host header)
  [[nodiscard]] std::string authority() const;
};

// Throws std::invalid_argument naming what is wrong with the URL.
[[nodiscard]] Url parse_url(std::string_view text);

}  // namespace qm::net
