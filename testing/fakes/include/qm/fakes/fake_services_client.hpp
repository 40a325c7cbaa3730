#pragma once
// For tests: starts the fake-services process on a free port and talks to its control API
// (script replies, read recorded requests). The process ends with the object.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/testing/child_process.hpp"

namespace qm::fakes {

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // any bytes
  std::chrono::milliseconds delay{0};
  std::string path;  // only a request to this path takes it; empty: any
  int times = 1;     // 0: every matching request from now on

  // A JSON body with "content-type: application/json".
  [[nodiscard]] static Reply json(const nlohmann::json& body, int status = 200);
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The first value of the header, whatever its letter case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON; throws when it is not.
  [[nodiscard]] nlohmann::json json() const;
};

class FakeServicesProcess {
 public:
  // Starts the fake-services executable built with the tree (or the given one) and waits until it
  // listens. Throws std::runtime_error with its output when it does not start.
  FakeServicesProcess();
  explicit FakeServicesProcess(const std::string& executable);

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:PORT": the base address of every fake service.
  [[nodiscard]] std::string base_url() const;

  // Queues a reply of a service: "proxy", "anthropic", "tavily", "duckduckgo" or "images".
  void script(std::string_view service, const Reply& reply);
  // What the service received so far, oldest first.
  [[nodiscard]] std::vector<RecordedRequest> requests(std::string_view service);
  // Forgets every scripted reply and recorded request.
  void reset();

 private:
  testing::ChildProcess process_;
  int port_ = 0;
};

}  // namespace qm::fakes
