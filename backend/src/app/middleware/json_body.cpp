#include "app/middleware/json_body.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "qm/bounded_json.hpp"

namespace taskling {
namespace {

namespace net = qm::net;

// Where the text stops being JSON or nests too deep, or nothing when it is JSON the routes read.
std::optional<std::string> json_fault(const std::string& text) {
  try {
    [[maybe_unused]] const auto parsed = qm::bounded_json::parse(text);
    return std::nullopt;
  } catch (const qm::bounded_json::ReadError& error) {
    return error.what();
  }
}

}  // namespace

net::awaitable<net::Response> require_json_body(net::Request& request, const net::Next& next) {
  if (!request.body.empty()) {
    if (const auto fault = json_fault(request.body)) {
      // The parser's message quotes the bytes it stopped at, which need not be UTF-8.
      const nlohmann::json answer{{"detail", "The request body must be JSON text in UTF-8: " + *fault}};
      co_return net::Response::json(422, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
  co_return co_await next(request);
}

}  // namespace taskling
