/*
 * Answers requests for outside services from scripted queues and keeps a record of what arrived. A
 * path under /_fake/ goes to control, which scripts replies, reads the records or resets both;
 * every other path is mapped to a service name, recorded, then matched against that service's
 * queue. Both maps use the service name as key, so service_for_path and the services list have to
 * agree. A reply must be scripted before its request arrives, since a request with no match is
 * refused at once.
 */
#include "fake_services.hpp"

#include <array>

#include "qm/net/base64.hpp"

namespace qm::fakes {

using nlohmann::json;

namespace {

// "unknown" is not listed, so script refuses it and requests filed under that name find an empty
// queue.
constexpr std::array<std::string_view, 5> services = {"proxy", "anthropic", "tavily", "duckduckgo", "images"};

net::Response json_response(int status, const json& body) {
  // A recorded body may hold bytes that are not UTF-8. The replace handler writes U+FFFD for them,
  // where the default one would throw.
  return net::Response::json(status, body.dump(-1, ' ', false, json::error_handler_t::replace));
}

net::Response control_error(std::string message) {
  return json_response(400, {{"error", "fake-services: " + std::move(message)}});
}

json record_of(const net::Request& request) {
  json headers = json::array();
  // Pairs in an array, not an object, keep repeated header names and their order.
  for (const auto& [name, value] : request.headers.fields()) headers.push_back({name, value});
  return {{"method", request.method},
          {"path", request.path},
          {"query", request.query},
          {"headers", std::move(headers)},
          {"body", request.body}};
}

std::string query_value(std::string_view query, std::string_view name) {
  for (const auto& [key, value] : net::parse_form(query)) {
    if (key == name) return value;
  }
  return {};
}

}  // namespace

std::string service_for_path(std::string_view path) {
  if (path == "/v1/chat/completions") return "proxy";
  if (path == "/v1/messages") return "anthropic";
  if (path == "/search") return "tavily";
  if (path == "/html/" || path == "/html") return "duckduckgo";
  if (path.starts_with("/images/")) return "images";
  return "unknown";
}

net::awaitable<net::Response> FakeServices::handle(net::Request& request) {
  if (request.path.starts_with("/_fake/")) co_return control(request);

  const std::string service = service_for_path(request.path);
  // Recorded before a reply is looked up, so a test can also see the requests that got an error.
  requests_[service].push_back(record_of(request));
  auto& queue = replies_[service];
  // The first match in queue order wins, not the most specific: an entry with an empty path hides
  // later ones bound to a path until it is used up.
  const auto reply = std::ranges::find_if(
      queue, [&](const ScriptedReply& scripted) { return scripted.path.empty() || scripted.path == request.path; });
  if (reply == queue.end()) {
    co_return json_response(service == "unknown" ? 404 : 500,
                            {{"error", "fake-services: nothing scripted for " + service + " (" + request.method + " " +
                                           request.path + ")"}});
  }
  // A copy, because erase invalidates the iterator and the queue may change while this coroutine
  // sleeps.
  const ScriptedReply answer = *reply;
  // The use is counted before the delay, so a second request arriving meanwhile cannot take it
  // too. With times 3 the entry goes to 2, then 1, and the third request erases it; 0 matches
  // neither branch and stays.
  if (reply->times == 1) {
    queue.erase(reply);
  } else if (reply->times > 1) {
    --reply->times;
  }
  if (answer.delay.count() > 0) co_await net::sleep_for(answer.delay);
  co_return net::Response{.status = answer.status, .headers = answer.headers, .body = answer.body};
}

net::Response FakeServices::control(const net::Request& request) {
  if (request.method == "POST" && request.path == "/_fake/replies") {
    // Without exceptions, broken JSON yields a discarded value, which the object check below
    // rejects as well.
    const json spec = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (!spec.is_object()) return control_error("a reply must be a JSON object");
    return script(spec);
  }
  if (request.method == "GET" && request.path == "/_fake/requests") return recorded(query_value(request.query, "service"));
  if (request.method == "POST" && request.path == "/_fake/reset") {
    reset();
    return json_response(200, {{"reset", true}});
  }
  return json_response(404, {{"error", "fake-services: no control call " + request.method + " " + request.path}});
}

net::Response FakeServices::script(const json& spec) {
  const std::string service = spec.value("service", "");
  if (std::ranges::find(services, service) == services.end()) {
    return control_error("unknown service \"" + service + "\"; use proxy, anthropic, tavily, duckduckgo or images");
  }
  ScriptedReply reply;
  try {
    reply.path = spec.value("path", "");
    reply.status = spec.value("status", 200);
    reply.delay = std::chrono::milliseconds(spec.value("delay_ms", 0));
    reply.times = spec.value("times", 1);
    const json headers = spec.value("headers", json::object());
    for (const auto& [name, value] : headers.items()) {
      reply.headers.add(name, value.get<std::string>());
    }
    // The first body form present wins: json, then body_base64, then body. Only json supplies a
    // content type when the headers name none.
    if (spec.contains("json")) {
      reply.body = spec["json"].dump();
      if (!reply.headers.contains("content-type")) reply.headers.set("content-type", "application/json");
    } else if (spec.contains("body_base64")) {
      const auto decoded = net::decode_base64(spec["body_base64"].get<std::string>());
      if (!decoded) return control_error("body_base64 is not base64");
      reply.body = *decoded;
    } else {
      reply.body = spec.value("body", "");
    }
  } catch (const json::exception& error) {
    return control_error(std::string("a member of the reply has the wrong type: ") + error.what());
  }
  // A negative count would match neither branch in handle and so never run out.
  if (reply.times < 0) return control_error("times must be 0 (always) or more");
  replies_[service].push_back(std::move(reply));
  return json_response(200, {{"queued", replies_[service].size()}});
}

net::Response FakeServices::recorded(std::string_view service) const {
  const auto found = requests_.find(service);
  return json_response(200, found == requests_.end() ? json::array() : json(found->second));
}

void FakeServices::reset() {
  replies_.clear();
  requests_.clear();
}

std::shared_ptr<const net::Application> make_application(std::shared_ptr<FakeServices> fakes) {
  auto application = std::make_shared<net::Application>();
  // The captured pointer keeps the fakes alive as long as the application. The next handler is
  // never called, so every path ends in handle.
  application->use([fakes](net::Request& request, const net::Next&) { return fakes->handle(request); });
  return application;
}

}  // namespace qm::fakes
