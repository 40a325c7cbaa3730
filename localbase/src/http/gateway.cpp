/*
 * Builds the middleware that stands in front of the routes. Each function returns a coroutine
 * lambda that either answers by itself or awaits next(request) and may alter what comes back, so
 * the order of registration decides what a layer sees. cross_origin() must stand outside
 * api_key_check(): preflights carry no key, and refusals need its headers to be readable by a
 * page. The settings are captured in the lambdas, which therefore have to outlive the requests
 * running through them.
 */
#include "http/gateway.hpp"

#include <nlohmann/json.hpp>

#include "http/request_parts.hpp"
#include "qm/log.hpp"

namespace localbase {
namespace {

using qm::net::awaitable;
using qm::net::Next;
using qm::net::Request;
using qm::net::Response;

const qm::log::Logger logger("localbase.http");

constexpr const char* allowed_headers =
    "authorization, x-client-info, apikey, content-type, x-retry-count, traceparent, tracestate, baggage, prefer, "
    "accept-profile, content-profile, range, x-upsert, cache-control, x-metadata, x-supabase-api-version, x-region";
// A page's script can read only a few basic headers of a cross-origin answer unless the others are
// listed here.
constexpr const char* exposed_headers = "content-range, x-supabase-api-version, x-sb-error-code, location";

bool under(std::string_view path, std::string_view prefix) { return path.starts_with(prefix); }

// A link in a mail or a redirect cannot carry an apikey header, so these paths go without one. The
// match is exact: "/auth/v1/verify" is open, "/auth/v1/verify/x" is not.
bool opened_by_bare_browser(std::string_view path) {
  for (std::string_view open : {"/auth/v1/verify", "/auth/v1/callback", "/auth/v1/authorize",
                                "/auth/v1/.well-known/jwks.json"}) {
    if (path == open) return true;
  }
  return false;
}

Response key_refusal(std::string_view message, std::string_view hint) {
  return Response::json(401, nlohmann::json{{"message", message}, {"hint", hint}}.dump());
}

}  // namespace

// Has to be the outermost layer, since it catches only what is thrown further in. The text is
// copied out because the exception object may be gone once the catch block ends. The client gets a
// fixed message; the details go to the log alone.
qm::net::Middleware unexpected_failures() {
  return [](Request& request, const Next& next) -> awaitable<Response> {
    std::string failure;
    try {
      co_return co_await next(request);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    logger.error("%s %s failed: %s", request.method, request.path, failure);
    co_return Response::json(500, nlohmann::json{{"code", "unexpected_failure"},
                                                 {"message", "localbase failed unexpectedly; see its log"}}
                                      .dump());
  };
}

qm::net::Middleware cross_origin() {
  return [](Request& request, const Next& next) -> awaitable<Response> {
    const bool function = under(request.path, "/functions/v1/");
    // Answered without calling next, so neither the key check nor a route sees it. A preflight for
    // a function goes on, because the function decides which headers and methods it allows.
    if (request.method == "OPTIONS" && !function) {
      Response preflight;
      preflight.status = 200;
      preflight.headers.set("Access-Control-Allow-Origin", "*");
      preflight.headers.set("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
      preflight.headers.set("Access-Control-Allow-Headers", allowed_headers);
      // Browsers may reuse the answer for 86400 s, one day, up to their own limit.
      preflight.headers.set("Access-Control-Max-Age", "86400");
      co_return preflight;
    }
    Response response = co_await next(request);
    // A function sets its own; a gateway refusal in front of it still must reach the page.
    if (!response.headers.contains("Access-Control-Allow-Origin")) {
      response.headers.set("Access-Control-Allow-Origin", "*");
    }
    if (!function) response.headers.set("Access-Control-Expose-Headers", exposed_headers);
    co_return response;
  };
}

qm::net::Headers cross_origin_headers() {
  return {{"Access-Control-Allow-Origin", "*"}, {"Access-Control-Expose-Headers", exposed_headers}};
}

qm::net::Middleware api_key_check(std::string anon_key, std::string service_role_key) {
  return [anon_key = std::move(anon_key), service_role_key = std::move(service_role_key)](
             Request& request, const Next& next) -> awaitable<Response> {
    // A path outside these prefixes goes on without its key being looked at.
    const bool keyed = under(request.path, "/rest/v1/") || under(request.path, "/realtime/v1/") ||
                       (under(request.path, "/auth/v1/") && !opened_by_bare_browser(request.path));
    if (keyed) {
      const auto key = api_key(request);
      if (!key) co_return key_refusal("No API key found in request", "No `apikey` request header or url param was found.");
      // Either key is enough to pass; this layer does not tell the route which one it was.
      if (*key != anon_key && *key != service_role_key) {
        co_return key_refusal("Invalid API key", "Double check your `anon` or `service_role` API key.");
      }
    }
    co_return co_await next(request);
  };
}

qm::net::Middleware mount(std::string prefix, PrefixHandler handler) {
  return [prefix = std::move(prefix), handler = std::move(handler)](Request& request,
                                                                   const Next& next) -> awaitable<Response> {
    // The prefix is compared with the path as sent, before decoding. With prefix "/storage/v1/",
    // the path "/storage/v1/a%20b" gives "a b".
    if (!under(request.path, prefix)) co_return co_await next(request);
    const std::string rest = qm::net::percent_decode(std::string_view(request.path).substr(prefix.size()), false);
    // Awaited here and not handed back, because the handler receives a view into `rest`, which
    // lives in this coroutine's frame.
    co_return co_await handler(request, rest);
  };
}

}  // namespace localbase
