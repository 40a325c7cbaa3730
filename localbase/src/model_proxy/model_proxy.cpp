#include "model_proxy/model_proxy.hpp"

#include <nlohmann/json.hpp>

#include "model_proxy/chat_translation.hpp"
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

std::string messages_url(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/v1/messages";
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

awaitable<Response> complete_chat(const ModelProxyOptions& options, const Request& request) {
  json upstream_body;
  try {
    upstream_body = messages_request_from_chat(json::parse(request.body));
  } catch (const json::parse_error& error) {
    co_return error_response(400, std::string("the request body is not valid JSON: ") + error.what(),
                             "invalid_request_error");
  } catch (const InvalidChatRequest& error) {
    co_return error_response(400, error.what(), "invalid_request_error");
  }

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
                              .body = upstream_body.dump(),
                              .timeout = options.timeout};
  qm::net::ClientResponse answer;
  try {
    answer = co_await qm::net::fetch(std::move(call));
  } catch (const qm::net::HttpError& error) {
    logger.warning("The Anthropic API could not be reached: %s", error.what());
    const bool timed_out = error.kind() == qm::net::HttpError::Kind::timeout;
    co_return error_response(timed_out ? 504 : 502, std::string("the Anthropic API could not be reached: ") + error.what(),
                             "upstream_error");
  }

  if (answer.status < 200 || answer.status > 299) {
    logger.warning("The Anthropic API answered %d", answer.status);
    co_return Response::json(answer.status, chat_error_from_upstream(answer.status, answer.body).dump());
  }
  try {
    co_return Response::json(200, chat_reply_from_messages(json::parse(answer.body), unix_now()).dump());
  } catch (const std::exception& error) {
    logger.warning("The Anthropic API gave a reply that cannot be read: %s", error.what());
    co_return error_response(502, std::string("the Anthropic API gave a reply that cannot be read: ") + error.what(),
                             "upstream_error");
  }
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

}  // namespace localbase::model_proxy
