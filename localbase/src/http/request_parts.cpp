/*
 * Picks single values out of a request: a query parameter, the bearer token, the API key, and
 * whether the peer is local. The readers that return optionals give nullopt for a missing value,
 * which leaves the refusal to the caller.
 */
#include "http/request_parts.hpp"

namespace localbase {

std::optional<std::string> query_value(const qm::net::Request& request, std::string_view name) {
  // The first match wins: "a=1&a=2" gives "1". The parsed list is a temporary that lives as long
  // as the loop, so the value can be moved out.
  for (auto& [key, value] : qm::net::parse_form(request.query)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::optional<std::string> bearer_token(const qm::net::Request& request) {
  const auto header = request.headers.get("Authorization");
  // Seven characters are "bearer" and its space. "Bearer   abc " gives "abc"; "Bearer" alone or
  // followed by spaces gives nothing.
  if (!header || header->size() < 7 || !qm::net::iequals(header->substr(0, 7), "bearer ")) return std::nullopt;
  std::string_view token = header->substr(7);
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::optional<std::string> api_key(const qm::net::Request& request) {
  // A header that is present wins even when empty; the query is then not read.
  if (const auto header = request.headers.get("apikey")) return std::string(*header);
  return query_value(request, "apikey");
}

bool from_loopback(const qm::net::Request& request) {
  // "address:port", as the server records it.
  const std::string& address = request.remote_address;
  return address.starts_with("127.") || address.starts_with("::1:") || address.starts_with("::ffff:127.");
}

}  // namespace localbase
