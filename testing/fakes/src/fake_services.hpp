#pragma once
// The outside services a test cannot reach, in one process: the model proxy, the Anthropic
// Messages API, Tavily, DuckDuckGo's HTML search and an image host. Each answers from its own
// queue of scripted replies and records what it received; a control API under /_fake/ scripts
// the replies and reads the records (see README.md).

#include <chrono>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/net/http.hpp"
#include "qm/net/server.hpp"

namespace qm::fakes {

struct ScriptedReply {
  std::string path;  // only a request to this path takes it; empty: any
  int status = 200;
  net::Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  int times = 1;  // how many requests it answers; 0: every one from now on
};

// Which service a request path belongs to ("proxy", "anthropic", "tavily", "duckduckgo",
// "images"), or "unknown".
[[nodiscard]] std::string service_for_path(std::string_view path);

class FakeServices {
 public:
  // Answers one request: a control call or a service request. Single loop, so no locking.
  [[nodiscard]] net::awaitable<net::Response> handle(net::Request& request);

 private:
  net::Response control(const net::Request& request);
  net::Response script(const nlohmann::json& spec);
  [[nodiscard]] net::Response recorded(std::string_view service) const;
  void reset();

  std::map<std::string, std::deque<ScriptedReply>, std::less<>> replies_;
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> requests_;
};

// The application that serves one FakeServices for every path.
[[nodiscard]] std::shared_ptr<const net::Application> make_application(std::shared_ptr<FakeServices> fakes);

}  // namespace qm::fakes
