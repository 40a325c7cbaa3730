#pragma once
// /functions/v1/<name>: what the hosted gateway does in front of a server function. Preflights go
// to the function, which answers its own CORS. Other calls need a valid token in Authorization
// (any API role: the anon key or a user's access token, as verify_jwt demands); the function then
// gets the request with the caller's headers and decides for itself.

#include <string>
#include <string_view>

#include "functions/function_workers.hpp"
#include "qm/net/http.hpp"

namespace localbase {

class FunctionGateway {
 public:
  FunctionGateway(FunctionWorkers& workers, std::string jwt_secret)
      : workers_(workers), jwt_secret_(std::move(jwt_secret)) {}

  // `route` is the path after /functions/v1/: the function's name, maybe followed by more path.
  [[nodiscard]] qm::net::awaitable<qm::net::Response> handle(const qm::net::Request& request, std::string_view route);

 private:
  FunctionWorkers& workers_;
  std::string jwt_secret_;
};

}  // namespace localbase
