#pragma once
// The actions the agent may take. A tool is a name, a description for the model, a JSON Schema of
// its parameters and an asynchronous handler; the model's action list is a union built from the
// registry, so a custom tool (asking a person, a web search) is just one more registration.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/browser_agent/tools/action_result.hpp"
#include "qm/net/asio.hpp"

namespace qm::browser_agent {

class BrowserSession;
class ChatModel;
class Page;
namespace dom {
struct SerializedPage;
}

// What a handler may use. Every member outlives the call.
struct ToolContext {
  BrowserSession& browser;
  // The agent's current tab; null when the agent has none (custom tools may still work).
  Page* page = nullptr;
  // The page state the model chose its indices from; null when none was gathered.
  const dom::SerializedPage* page_state = nullptr;
  // The agent's model, for actions that ask it something (extract_content).
  ChatModel* model = nullptr;
};

using ToolHandler = std::function<net::awaitable<ActionResult>(const nlohmann::json& params, ToolContext& context)>;

struct Tool {
  std::string name;
  std::string description;
  // A JSON Schema object ({"type": "object", "properties": ..., "required": [...]}).
  nlohmann::ordered_json parameters = {{"type", "object"}, {"properties", nlohmann::ordered_json::object()}};
  ToolHandler handler;
};

class ToolRegistry {
 public:
  // Adds a tool, replacing one of the same name. Throws std::invalid_argument for an empty name,
  // a missing handler or parameters that are not an object schema.
  void add(Tool tool);
  bool remove(std::string_view name);
  [[nodiscard]] const Tool* find(std::string_view name) const;
  [[nodiscard]] const std::vector<Tool>& tools() const { return tools_; }
  [[nodiscard]] std::vector<std::string> names() const;

  // One action as the model writes it: an object with exactly one member, a tool's name, whose
  // value is that tool's parameters — the union of every registered tool.
  [[nodiscard]] nlohmann::ordered_json action_schema() const;
  // The same, limited to some tools (e.g. only "done" for the last step).
  [[nodiscard]] nlohmann::ordered_json action_schema(const std::vector<std::string>& only) const;

  // Checks parameters against the tool's schema (required members and JSON types), filling in
  // declared defaults. Returns an error message for the model, or nothing when they are fine.
  [[nodiscard]] std::optional<std::string> check_parameters(const Tool& tool, nlohmann::json& params) const;

 private:
  std::vector<Tool> tools_;
};

}  // namespace qm::browser_agent
