/*
 * Covers the path from registered tools to the actions a model may give: the registry accepts or
 * refuses tools and checks their parameters, and agent_output_type turns the registered tools into
 * a schema and a parser for the model's reply. Handlers are never run here, so the tools made for
 * these tests do nothing.
 */
#include "qm/browser_agent/tools/tool_registry.hpp"

#include <gtest/gtest.h>

#include "qm/browser_agent/agent/agent_output.hpp"
#include "qm/browser_agent/tools/default_tools.hpp"

namespace qm::browser_agent {
namespace {

using nlohmann::json;
using Schema = nlohmann::ordered_json;

// A minimal tool that the registry accepts. Tests pass an empty name or another schema to break
// one condition at a time.
Tool tool(std::string name, Schema parameters = {{"type", "object"}, {"properties", Schema::object()}}) {
  return {std::move(name), "test", std::move(parameters),
          [](const json&, ToolContext&) -> net::awaitable<ActionResult> { co_return ActionResult{}; }};
}

TEST(ToolRegistry, DefaultActionsHaveTheirNames) {
  const auto registry = default_tool_registry();
  for (const char* name : {"go_to_url", "go_back", "click_element", "input_text", "send_keys", "scroll_down", "scroll_up",
                           "wait", "switch_tab", "open_tab", "close_tab", "extract_content", "select_dropdown_option", "done"}) {
    EXPECT_NE(registry.find(name), nullptr) << name;
  }
}

// Adding a name twice leaves one tool, so a caller can override a default action without removing
// it first.
TEST(ToolRegistry, ARegistrationReplacesOneOfTheSameNameAndBadOnesAreRefused) {
  ToolRegistry registry;
  registry.add(tool("ask_human"));
  registry.add(tool("ask_human"));
  EXPECT_EQ(registry.tools().size(), 1u);
  EXPECT_THROW(registry.add(tool("")), std::invalid_argument);
  // Parameters are passed as named members, so a schema whose top type is not "object" is refused.
  EXPECT_THROW(registry.add(tool("x", {{"type", "string"}})), std::invalid_argument);
  Tool no_handler = tool("y");
  no_handler.handler = nullptr;
  EXPECT_THROW(registry.add(no_handler), std::invalid_argument);
  EXPECT_TRUE(registry.remove("ask_human"));
  // The second removal returns false instead of throwing, which also shows that the repeated add
  // left no second copy behind.
  EXPECT_FALSE(registry.remove("ask_human"));
}

struct ParameterCase {
  std::string label;
  json params;
  bool accepted;
  json after;  // the parameters once defaults are filled in
};

// Runs the table below against go_to_url, which has a required string "url" and an optional flag
// "new_tab" that defaults to false.
class ParameterCheck : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(ParameterCheck, RequiredTypesAndDefaults) {
  const auto registry = default_tool_registry();
  // The pointer leads to a tool of this registry, so the registry has to stay alive while it is
  // used.
  const Tool* go = registry.find("go_to_url");
  // A copy, because check_parameters writes defaults into its argument and GetParam() is const.
  json params = GetParam().params;
  const auto problem = registry.check_parameters(*go, params);
  // No value means that the parameters are accepted; otherwise the value is the text of the
  // problem, shown here when a case fails.
  EXPECT_EQ(!problem.has_value(), GetParam().accepted) << problem.value_or("");
  // After a refusal the parameters are not compared, so the rejected rows leave "after" empty.
  if (GetParam().accepted) {
    EXPECT_EQ(params, GetParam().after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ParameterCheck,
    ::testing::Values(
        ParameterCase{"default_filled", {{"url", "https://a.example"}}, true, {{"url", "https://a.example"}, {"new_tab", false}}},
        ParameterCase{"given_flag_kept", {{"url", "u"}, {"new_tab", true}}, true, {{"url", "u"}, {"new_tab", true}}},
        ParameterCase{"missing_required", json::object(), false, {}},
        ParameterCase{"wrong_type", {{"url", 5}}, false, {}},
        ParameterCase{"unknown_member", {{"url", "u"}, {"colour", "red"}}, false, {}},
        ParameterCase{"not_an_object", json::array({1}), false, {}}),
    [](const auto& info) { return info.param.label; });

// The model's structured output: a union of the registry's actions.
TEST(AgentOutput, ReadsActionsOfTheRegistryAndRejectsOthers) {
  // The extra tool is added before the output type is made, so that the schema and the parser both
  // know it.
  auto registry = default_tool_registry();
  registry.add(tool("ask_human", {{"type", "object"}, {"properties", {{"question", {{"type", "string"}}}}}}));
  const auto type = agent_output_type(registry, 2);
  const auto& variants = type.schema()["properties"]["action"]["items"]["anyOf"];
  // One variant per tool: the union has to follow the registry and not a fixed list.
  EXPECT_EQ(variants.size(), registry.tools().size());
  EXPECT_EQ(type.schema()["properties"]["action"]["maxItems"], 2);

  // Three actions against a limit of two: ask_human and wait are kept, and done is cut without an
  // error.
  const auto output = std::any_cast<AgentOutput>(type.parse(R"({"thinking":"t","evaluation_previous_goal":"e",
      "memory":"m","next_goal":"n","action":[{"ask_human":{"question":"code?"}},{"wait":{}},{"done":{"text":"x"}}]})"));
  ASSERT_EQ(output.actions.size(), 2u) << "more than the limit are cut";
  EXPECT_EQ(output.actions[0].name, "ask_human");
  EXPECT_EQ(output.actions[0].params["question"], "code?");
  EXPECT_EQ(output.memory, "m");

  // In order: no action, an unknown action, two actions in one object, a field of the wrong type,
  // an array at the top, and text that is no JSON. All end in the same exception type, so a caller
  // needs only one handler.
  for (const char* bad : {R"({"action": []})", R"({"action": [{"fly": {}}]})", R"({"action": [{"wait": {}, "done": {}}]})",
                          R"({"thinking": 5, "action": [{"wait": {}}]})", R"([1, 2])", "not json"}) {
    EXPECT_THROW((void)type.parse(bad), OutputMismatch) << bad;
  }
}

// The third argument narrows the union to the named actions. wait is still registered, yet a reply
// using it is refused.
TEST(AgentOutput, CanBeLimitedToSomeActions) {
  const auto registry = default_tool_registry();
  const auto type = agent_output_type(registry, 3, {"done"});
  EXPECT_EQ(type.schema()["properties"]["action"]["items"]["anyOf"].size(), 1u);
  EXPECT_THROW((void)type.parse(R"({"action": [{"wait": {}}]})"), OutputMismatch);
}

}  // namespace
}  // namespace qm::browser_agent
