/*
 * Connects the sign-in service's HTTP paths to AuthService. A handler takes what it needs from the
 * JSON body, the bearer token and the query string, makes one call to the service and wraps the
 * result as JSON with the API version header. Operations run inside guarded(), which turns an
 * AuthError from the service or from reading the body into the error answer.
 */
#include "auth/auth_routes.hpp"

#include "auth/auth_error.hpp"
#include "http/request_parts.hpp"
#include "qm/bounded_json.hpp"

namespace localbase {
namespace {

using nlohmann::json;
using qm::net::awaitable;
using qm::net::Request;
using qm::net::Response;

constexpr const char* api_version = "2024-01-01";

Response answer(int status, const json& body) {
  Response response = Response::json(status, body.dump());
  response.headers.set("X-Supabase-Api-Version", api_version);
  return response;
}

Response refusal(const AuthError& error) {
  // The code and the message each appear under two names, for clients that read either. The
  // error's extra fields are merged last, so one with the same name would replace the value set
  // here.
  json body = {{"code", error.code()}, {"error_code", error.code()}, {"msg", error.what()}, {"message", error.what()}};
  body.update(error.extra());
  Response response = answer(error.status(), body);
  response.headers.set("x-sb-error-code", error.code());
  return response;
}

json read_body(const Request& request) {
  // An absent body counts as an empty object, so the service sees missing fields instead of a
  // parse error.
  if (request.body.empty()) return json::object();
  json body;
  try {
    body = qm::bounded_json::parse(request.body);
  } catch (const qm::bounded_json::ReadError& error) {
    // Keeps the reader's own HTTP status, so different kinds of unreadable body can get different
    // answers.
    throw AuthError(error.http_status(), "bad_json", std::string("The request body cannot be read as JSON: ") + error.what());
  }
  if (!body.is_object()) throw AuthError(400, "bad_json", "The request body must be a JSON object");
  return body;
}

// Runs an operation and turns its refusal into the service's error answer.
template <class Operation>
Response guarded(Operation&& operation) {
  // Only AuthError is caught; other exceptions pass on to the server. Arguments such as
  // read_body(request) have to be evaluated inside the operation, or their refusals would escape
  // this handler.
  try {
    return operation();
  } catch (const AuthError& error) {
    return refusal(error);
  }
}

}  // namespace

void add_auth_routes(qm::net::Router& router, AuthService& service) {
  // The handlers keep this address, so the service must outlive the router and any request still
  // running.
  AuthService* auth = &service;
  router.add("POST", "/auth/v1/signup", [auth](Request& request) -> awaitable<Response> {
    // redirect_to is passed on as an optional, which lets the service tell a missing value from an
    // empty one.
    co_return guarded([&] { return answer(200, auth->sign_up(read_body(request), query_value(request, "redirect_to"))); });
  });
  router.add("POST", "/auth/v1/token", [auth](Request& request) -> awaitable<Response> {
    co_return guarded([&] {
      // A missing grant_type becomes an empty string, and the service decides what to do with it.
      return answer(200, auth->token(query_value(request, "grant_type").value_or(""), read_body(request)));
    });
  });
  router.add("GET", "/auth/v1/user", [auth](Request& request) -> awaitable<Response> {
    co_return guarded([&] { return answer(200, auth->user(bearer_token(request))); });
  });
  router.add("PUT", "/auth/v1/user", [auth](Request& request) -> awaitable<Response> {
    co_return guarded([&] {
      return answer(200, auth->update_user(bearer_token(request), read_body(request),
                                           query_value(request, "redirect_to")));
    });
  });
  router.add("POST", "/auth/v1/logout", [auth](Request& request) -> awaitable<Response> {
    co_return guarded([&] {
      auth->log_out(bearer_token(request), query_value(request, "scope").value_or(""));
      // A 204 carries no body, so answer() does not fit here and the version header is set by
      // hand.
      Response done;
      done.status = 204;
      done.headers.set("X-Supabase-Api-Version", api_version);
      return done;
    });
  });
  router.add("POST", "/auth/v1/recover", [auth](Request& request) -> awaitable<Response> {
    co_return guarded([&] {
      // The call's result is not passed on: unless it is refused, the client gets an empty object.
      auth->recover(read_body(request), query_value(request, "redirect_to"));
      return answer(200, json::object());
    });
  });
  router.add("GET", "/auth/v1/verify", [auth](Request& request) -> awaitable<Response> {
    Response redirect;
    // This route answers with a redirect instead of JSON: the service works out the target, and
    // 303 makes the browser fetch it with GET.
    redirect.status = 303;
    redirect.headers.set("Location", auth->verify_link(query_value(request, "token").value_or(""),
                                                       query_value(request, "type").value_or(""),
                                                       query_value(request, "redirect_to")));
    co_return redirect;
  });
  // Shares its path with the link route above but takes its input from a JSON body and answers
  // with JSON.
  router.add("POST", "/auth/v1/verify", [auth](Request& request) -> awaitable<Response> {
    co_return guarded([&] { return answer(200, auth->verify(read_body(request))); });
  });
  router.add("POST", "/auth/v1/invite", [auth](Request& request) -> awaitable<Response> {
    co_return guarded([&] {
      return answer(200, auth->invite(bearer_token(request), read_body(request), query_value(request, "redirect_to")));
    });
  });
  router.add("GET", "/auth/v1/settings", [auth](Request&) -> awaitable<Response> {
    co_return answer(200, auth->settings());
  });
  // Captures nothing, so it answers without touching the service. The nested braces become a JSON
  // object because each inner pair starts with a string.
  router.add("GET", "/auth/v1/health", [](Request&) -> awaitable<Response> {
    co_return answer(200, {{"name", "localbase"}, {"description", "the sign-in service of localbase"}});
  });
}

}  // namespace localbase
