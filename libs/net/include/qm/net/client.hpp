#pragma once
// An HTTP/1.1 client for coroutines: one connection per call, no retries, a time limit for the
// whole call, bodies of any size; https with certificate and host-name verification.

#include <chrono>
#include <stdexcept>
#include <string>

#include "qm/net/asio.hpp"
#include "qm/net/http.hpp"

namespace qm::net {

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds timeout{30'000};
};

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

// Failures of the call itself (not HTTP error statuses): bad URL, connection refused, TLS,
// time limit, malformed answer. The message names the URL and what failed.
class HttpError : public std::runtime_error {
 public:
  enum class Kind { invalid_url, connect, tls, timeout, protocol };
  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Performs the request. Any status is returned as a response; throws HttpError otherwise.
awaitable<ClientResponse> fetch(ClientRequest request);

}  // namespace qm::net
