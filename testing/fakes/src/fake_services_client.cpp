/*
 * Runs the fake-services program as a child process and drives it through its control API for a
 * test. The constructor returns only after the child has announced its port, so script, requests
 * and reset can connect straight away. Each of them makes one control_call, which turns any
 * refusal into an exception, so a mistake in a script fails the test where it was made. The queues
 * and records live in the child, not here.
 */
#include "qm/fakes/fake_services_client.hpp"

#include <stdexcept>

#include "qm/net/base64.hpp"
#include "qm/net/http.hpp"
#include "qm/testing/raw_http.hpp"

namespace qm::fakes {

namespace {

// Must match the line the program prints at startup; the port follows directly after the colon.
constexpr std::string_view ready_line = "fake-services listening on 127.0.0.1:";

testing::HttpReply control_call(int port, std::string_view method, const std::string& target, const std::string& body) {
  const auto reply = testing::http_request(port, method, target, {"Content-Type: application/json"}, body);
  if (!reply) throw std::runtime_error("fake-services closed the connection on " + target);
  // The control API explains a refusal in the body, so the body goes into the exception text.
  if (reply->status != 200) {
    throw std::runtime_error("fake-services refused " + target + " (" + std::to_string(reply->status) + "): " + reply->body);
  }
  return *reply;
}

}  // namespace

Reply Reply::json(const nlohmann::json& body, int status) {
  // The content type is set here because script sends each body as base64, and the server adds no
  // type for that form.
  return {.status = status, .headers = {{"content-type", "application/json"}}, .body = body.dump()};
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    // Header names compare without regard to case, and the first match is returned.
    if (net::iequals(field, name)) return value;
  }
  return std::nullopt;
}

nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body); }

FakeServicesProcess::FakeServicesProcess() : FakeServicesProcess(QM_FAKE_SERVICES_EXECUTABLE) {}

FakeServicesProcess::FakeServicesProcess(const std::string& executable)
    : process_({executable}, testing::Environment::current()) {
  const std::optional<std::string> line = process_.wait_for_line(testing::Stream::out, ready_line);
  if (!line) throw std::runtime_error("fake-services did not start:\n" + process_.transcript());
  // The match may sit anywhere in the line, so its position is added to its length:
  // "...127.0.0.1:40123" leaves "40123". If this throws, process_ is already built and its
  // destructor ends the child.
  port_ = std::stoi(line->substr(line->find(ready_line) + ready_line.size()));
}

std::string FakeServicesProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServicesProcess::script(std::string_view service, const Reply& reply) {
  nlohmann::json headers = nlohmann::json::object();
  // A JSON object holds one value per name, so the last of several equal names is sent.
  for (const auto& [name, value] : reply.headers) headers[name] = value;
  // Base64 lets the body hold any bytes; dump would throw on a plain string that is not UTF-8.
  const nlohmann::json spec = {{"service", service},
                               {"status", reply.status},
                               {"headers", std::move(headers)},
                               {"body_base64", net::encode_base64(reply.body)},
                               {"delay_ms", reply.delay.count()},
                               {"path", reply.path},
                               {"times", reply.times}};
  (void)control_call(port_, "POST", "/_fake/replies", spec.dump());
}

std::vector<RecordedRequest> FakeServicesProcess::requests(std::string_view service) {
  const testing::HttpReply reply =
      control_call(port_, "GET", "/_fake/requests?service=" + net::percent_encode(service), "");
  std::vector<RecordedRequest> requests;
  for (const nlohmann::json& record : nlohmann::json::parse(reply.body)) {
    RecordedRequest request{.method = record.at("method"),
                            .path = record.at("path"),
                            .query = record.at("query"),
                            .body = record.at("body")};
    for (const nlohmann::json& header : record.at("headers")) request.headers.emplace_back(header.at(0), header.at(1));
    requests.push_back(std::move(request));
  }
  return requests;
}

void FakeServicesProcess::reset() { (void)control_call(port_, "POST", "/_fake/reset", "{}"); }

}  // namespace qm::fakes
