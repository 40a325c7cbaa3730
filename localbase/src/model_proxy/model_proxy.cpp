/*
 * Answers each chat-completions request with at most one call to the Messages API. complete_chat
 * runs the stages in order: translate the body, look up the key, send the call, translate the
 * answer. A stage that fails ends the request with an error body in the chat form, so a refused
 * body or a missing key costs no upstream call. The options move into the route's handler and stay
 * unchanged from request to request.
 */
#include "model_proxy/model_proxy.hpp"

#include <cstdlib>
#include <optional>
#include <variant>
#include <nlohmann/json.hpp>

#include "model_proxy/chat_translation.hpp"
#include "qm/bounded_json.hpp"
#include "qm/log.hpp"
#include "qm/net/client.hpp"

namespace localbase::model_proxy {
namespace {

using nlohmann::json;
using qm::net::awaitable;
using qm::net::Request;
using qm::net::Response;

const qm::log::Logger logger("localbase.model_proxy");

constexpr const char* anthropic_version = "2023-06-01";

Response error_response(int status, std::string_view message, std::string_view type) {
  return Response::json(status, chat_error(message, type).dump());
}

// Strips trailing slashes first, so a base address with or without one gives the same URL and not
// "//v1/messages".
std::string messages_url(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/messages";
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The Messages API body for the caller's request, or the answer that refuses it.
std::variant<json, Response> translate_request(const std::string& body) {
  // A body that is not readable JSON is answered with the status the ReadError itself carries;
  // readable JSON that cannot be translated is a 400.
  try {
    return messages_request_from_chat(qm::bounded_json::parse(body));
  } catch (const qm::bounded_json::ReadError& error) {
    return error_response(error.http_status(), std::string("the request body is not valid JSON: ") + error.what(),
                          "invalid_request_error");
  } catch (const InvalidChatRequest& error) {
    return error_response(400, error.what(), "invalid_request_error");
  }
}

Response translate_answer(const qm::net::ClientResponse& answer) {
  // The upstream status goes on to the caller unchanged, so a 429, for example, still tells it to
  // slow down; the body is rewritten in the chat form.
  if (answer.status < 200 || answer.status > 299) {
    logger.warning("The Anthropic API answered %d", answer.status);
    return Response::json(answer.status, chat_error_from_upstream(answer.status, answer.body).dump());
  }
  // The wide catch covers invalid JSON, a reply without a content list and members of an
  // unexpected type. All of them become 502, since the caller's request is not to blame.
  try {
    return Response::json(200, chat_reply_from_messages(qm::bounded_json::parse(answer.body), unix_now()).dump());
  } catch (const std::exception& error) {
    logger.warning("The Anthropic API gave a reply that cannot be read: %s", error.what());
    return error_response(502, std::string("the Anthropic API gave a reply that cannot be read: ") + error.what(),
                          "upstream_error");
  }
}

// A coroutine with reference parameters: options and request must stay alive until it finishes,
// past the wait for the upstream. options refers to the copy inside the route's handler.
awaitable<Response> complete_chat(const ModelProxyOptions& options, const Request& request) {
  auto translated = translate_request(request.body);
  if (auto* refusal = std::get_if<Response>(&translated)) co_return std::move(*refusal);

  // Calling an empty std::function would throw, so an unset lookup is treated as no key. An empty
  // key also gives the 503.
  const auto key = options.api_key ? options.api_key() : std::nullopt;
  if (!key || key->empty()) {
    co_return error_response(503,
                             "the model proxy has no Anthropic API key: set \"anthropic_api_key\" in localbase's "
                             "settings or ANTHROPIC_API_KEY in its environment",
                             "configuration_error");
  }

  qm::net::ClientRequest call{.method = "POST",
                              .url = messages_url(options.anthropic_base_url),
                              .headers = {{"content-type", "application/json"},
                                          {"x-api-key", *key},
                                          {"anthropic-version", anthropic_version}},
                              .body = std::get<json>(translated).dump(),
                              .timeout = options.timeout};
  // Filled when fetch throws, so the code after the try can tell a failed call from an answer.
  std::optional<Response> unreachable;
  qm::net::ClientResponse answer;
  try {
    answer = co_await qm::net::fetch(std::move(call));
  } catch (const qm::net::HttpError& error) {
    logger.warning("The Anthropic API could not be reached: %s", error.what());
    // A timeout becomes 504 and other transport failures 502.
    const bool timed_out = error.kind() == qm::net::HttpError::Kind::timeout;
    unreachable = error_response(timed_out ? 504 : 502,
                                 std::string("the Anthropic API could not be reached: ") + error.what(), "upstream_error");
  }
  if (unreachable) co_return std::move(*unreachable);
  co_return translate_answer(answer);
}

}  // namespace

std::shared_ptr<qm::net::Application> model_proxy_application(ModelProxyOptions options) {
  auto application = std::make_shared<qm::net::Application>();
  application->router().add("POST", "/v1/chat/completions",
                            [options = std::move(options)](Request& request) -> awaitable<Response> {
                              return complete_chat(options, request);
                            });
  return application;
}

// The setting is captured once, when the function is made, while the environment is read at each
// call and just when the setting is empty. A variable set to an empty string counts as unset.
std::function<std::optional<std::string>()> settings_or_environment_key(std::string setting) {
  return [setting = std::move(setting)]() -> std::optional<std::string> {
    if (!setting.empty()) return setting;
    const char* environment = std::getenv("ANTHROPIC_API_KEY");
    if (environment && *environment) return std::string(environment);
    return std::nullopt;
  };
}

}  // namespace localbase::model_proxy
