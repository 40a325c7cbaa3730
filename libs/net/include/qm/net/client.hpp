#pragma once
// An HTTP/1.1 client for coroutines: one connection per call, no retries, a time limit for the
// whole call, bodies of any size; https with certificate and host-name verification. A call can be
// stopped from another coroutine while it waits.

#include <chrono>
#include <stdexcept>
#include <stop_token>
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
  // A stop requested on it (now or while the call waits) closes the connection at once and the
  // call fails with HttpError::Kind::stopped. Requested from the loop the call runs on.
  std::stop_token stop;
};

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

// Failures of the call itself (not HTTP error statuses): bad URL, connection refused, TLS,
// time limit, malformed answer, a stop of the caller. The message names the URL and what failed.
class HttpError : public std::runtime_error {
 public:
  enum class Kind { invalid_url, connect, tls, timeout, protocol, stopped };
  HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Performs the request. Any status is returned as a response; throws HttpError otherwise.
awaitable<ClientResponse> fetch(ClientRequest request);

}  // namespace qm::net
