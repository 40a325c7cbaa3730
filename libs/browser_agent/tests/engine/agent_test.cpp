// The agent loop against real Chromium, driven by a scripted model.
#include <gtest/gtest.h>

#include "live_browser.hpp"
#include "qm/browser_agent/agent/agent.hpp"
#include "qm/browser_agent/tools/default_tools.hpp"
#include "scripted_model.hpp"

namespace qm::browser_agent::testing {
namespace {

using nlohmann::json;

// Gives one action as the model writes it, with the name as the key and the parameters as its
// value: action("wait", {{"seconds", 0}}) becomes {"wait":{"seconds":0}}.
std::string action(const std::string& name, json params) { return json{{name, std::move(params)}}.dump(); }
std::string actions(std::initializer_list<std::string> items) {
  std::string list = "[";
  // The list starts as one bracket, so a size above 1 means an item is already in it and a comma
  // is due: items a and b give [a,b].
  for (const auto& item : items) list += (list.size() > 1 ? "," : "") + item;
  return list + "]";
}
std::string done(const std::string& text) { return step_reply(actions({action("done", {{"text", text}})})); }

// Drives the agent from a script: a test queues replies with model_->then(), one for each model
// call, then calls make_agent() and run_agent() in that order. Afterwards it reads the history for
// what the agent did and model_->state_texts for what the model was shown.
class AgentRun : public LiveBrowserTest {
 protected:
  Agent& make_agent(std::string task, AgentSettings settings = {}, ToolRegistry tools = default_tool_registry()) {
    agent_ = std::make_unique<Agent>(std::move(task), model_, session(), std::move(tools), std::move(settings));
    return *agent_;
  }
  AgentHistory run_agent(int max_steps, Agent::Hook start = {}, Agent::Hook end = {}) {
    return run(agent_->run(max_steps, std::move(start), std::move(end)));
  }

  std::shared_ptr<ScriptedModel> model_ = std::make_shared<ScriptedModel>();
  std::unique_ptr<Agent> agent_;
};

TEST_F(AgentRun, FillsTheFormByReadingThePageStateAndFinishes) {
  open("form.html");
  // The reply is built when the model is called, because the element indices have to be taken from
  // the state text of that call.
  model_->then([](const std::string& state) {
    return step_reply(actions({action("input_text", {{"index", index_in(state, "Full name")}, {"text", "Grace Hopper"}}),
                               action("select_dropdown_option", {{"index", index_in(state, "Country")}, {"text", "Japan"}}),
                               action("click_element", {{"index", index_in(state, "I accept the terms")}})}));
  });
  model_->then([](const std::string& state) {
    return step_reply(actions({action("click_element", {{"index", index_in(state, "Create account")}})}));
  });
  model_->then(done("Account created"));
  make_agent("Create an account for Grace Hopper in Japan");
  const auto history = run_agent(10);

  ASSERT_TRUE(history.is_done()) << ::testing::PrintToString(history.errors());
  EXPECT_EQ(history.final_result(), "Account created");
  // The script leaves Email alone, so its initial value is submitted.
  EXPECT_EQ(text_of("#result"), "Submitted: Grace Hopper | old@example.com | jp | terms=true | notes=");
  // The first prompt showed the labelled fields with their values and a screenshot.
  const auto& first = model_->state_texts.front();
  EXPECT_NE(first.find("<email value=old@example.com>Email"), std::string::npos) << first;
  EXPECT_NE(first.find("<user_request>\nCreate an account for Grace Hopper in Japan"), std::string::npos);
  EXPECT_TRUE(model_->had_image.front());
  // History queries.
  const auto actions_taken = history.model_actions();
  ASSERT_EQ(actions_taken.size(), 5u);
  EXPECT_TRUE(actions_taken[0].contains("input_text"));
  EXPECT_EQ(actions_taken[0]["interacted_element"]["tag"], "input");
  EXPECT_TRUE(actions_taken[4].contains("done"));
  EXPECT_EQ(history.model_thoughts().size(), 3u);
  ASSERT_EQ(history.urls().size(), 3u);
  EXPECT_NE(history.urls()[0].find("/form.html"), std::string::npos);
  ASSERT_TRUE(history.screenshots().back());
  EXPECT_TRUE(history.screenshots().back()->starts_with("iVBOR"));  // PNG
  EXPECT_FALSE(history.judgement);
}

TEST_F(AgentRun, BatchStopsWhenThePageChanges) {
  open("navigate.html");
  model_->then([](const std::string& state) {
    // Both indices come from the old page. Once the first click has loaded the target page, the
    // second index would point at nothing or at a different element, so the batch has to end
    // there.
    return step_reply(actions({action("click_element", {{"index", index_in(state, "Continue to target")}}),
                               action("click_element", {{"index", index_in(state, "Stay here")}})}));
  });
  model_->then(done("Reached"));
  make_agent("Reach the target");
  const auto history = run_agent(5);
  ASSERT_EQ(history.entries().size(), 2u);
  EXPECT_EQ(history.entries()[0].actions.size(), 1u) << "the second click referred to the old page";
  EXPECT_NE(model_->state_texts[1].find("further actions were not run"), std::string::npos);
  EXPECT_NE(history.urls()[1].find("/target.html"), std::string::npos);
}

TEST_F(AgentRun, StopEndsTheRunBetweenActions) {
  open("navigate.html");
  ToolRegistry tools = default_tool_registry();
  // agent_ is still empty when this lambda is made; it is read when the tool runs, by which time
  // make_agent() has filled it.
  tools.add({"halt", "stops the agent", {{"type", "object"}, {"properties", json::object()}},
             [this](const json&, ToolContext&) -> net::awaitable<ActionResult> {
               agent_->stop();
               co_return ActionResult::kept("halting");
             }});
  model_->then([](const std::string& state) {
    return step_reply(actions({action("halt", json::object()),
                               action("click_element", {{"index", index_in(state, "Stay here")}})}));
  });
  make_agent("Stop midway", {}, std::move(tools));
  const auto history = run_agent(5);
  EXPECT_FALSE(history.is_done());
  ASSERT_EQ(history.entries().size(), 1u);
  // halt itself is recorded, while the click behind it in the same batch is not run and no second
  // model call follows.
  EXPECT_EQ(history.entries()[0].actions.size(), 1u);
  EXPECT_EQ(text_of("#result"), "Not clicked");
  EXPECT_EQ(model_->state_texts.size(), 1u);
}

// The caller stops the agent and then ends its model call at once (closing the call's connection):
// the cut step did nothing, so it is neither recorded nor reported, unlike a model call that
// fails by itself.
TEST_F(AgentRun, AModelCallCutShortByAStopEndsTheRunWithoutThatStep) {
  open("target.html");
  model_->then(step_reply(actions({action("wait", {{"seconds", 0}})})));
  model_->then([this](const std::string&) -> std::string {
    // stop() comes before the exception, so the run ends quietly instead of counting a failed
    // model call.
    agent_->stop();
    throw std::runtime_error("Request to the model was stopped");
  });
  model_->then(done("never asked"));
  make_agent("Wait");
  int steps_ended = 0;
  const auto history = run_agent(5, {}, [&](Agent&) -> net::awaitable<void> {
    ++steps_ended;
    co_return;
  });
  EXPECT_FALSE(history.is_done());
  ASSERT_EQ(history.entries().size(), 1u);
  EXPECT_FALSE(history.entries()[0].error.has_value());
  EXPECT_EQ(steps_ended, 1);
  EXPECT_EQ(model_->state_texts.size(), 2u);
}

TEST_F(AgentRun, FollowUpTaskReachesTheNextModelCall) {
  open("target.html");
  model_->then(step_reply(actions({action("wait", {{"seconds", 0}})})));
  model_->then(done("ok"));
  make_agent("Read the page");
  int steps = 0;
  run_agent(5, [&](Agent& agent) -> net::awaitable<void> {
    // The hook runs ahead of a step's model call, so a task added as step 2 begins is already in
    // the second prompt and absent from the first.
    if (++steps == 2) agent.add_new_task("Also note the answer");
    co_return;
  });
  ASSERT_EQ(model_->state_texts.size(), 2u);
  EXPECT_EQ(model_->state_texts[0].find("<user_updates>"), std::string::npos);
  EXPECT_NE(model_->state_texts[1].find("<user_updates>"), std::string::npos);
  EXPECT_NE(model_->state_texts[1].find("Also note the answer"), std::string::npos);
}

TEST_F(AgentRun, CustomToolResultIsKeptOrShownOnceAsItAsks) {
  open("target.html");
  ToolRegistry tools = default_tool_registry();
  // The handler holds its own copy of the result, since the parameters of text_tool are gone by
  // the time it runs.
  const auto text_tool = [](std::string name, ActionResult result) {
    return Tool{std::move(name), "test tool", {{"type", "object"}, {"properties", json::object()}},
                [result](const json&, ToolContext&) -> net::awaitable<ActionResult> { co_return result; }};
  };
  tools.add(text_tool("remember", ActionResult::kept("KEPT-TEXT-456")));
  tools.add(text_tool("secret", ActionResult::once("ONCE-TEXT-123")));
  model_->then(step_reply(actions({action("remember", json::object()), action("secret", json::object())})));
  // The extra step is needed to see the difference: the second prompt carries both texts, and the
  // third must still have the kept one but no longer the other.
  model_->then(step_reply(actions({action("wait", {{"seconds", 0}})})));
  model_->then(done("ok"));
  make_agent("Use the tools", {}, std::move(tools));
  run_agent(5);
  ASSERT_EQ(model_->state_texts.size(), 3u);
  EXPECT_NE(model_->state_texts[1].find("KEPT-TEXT-456"), std::string::npos);
  EXPECT_NE(model_->state_texts[1].find("ONCE-TEXT-123"), std::string::npos);
  EXPECT_NE(model_->state_texts[2].find("KEPT-TEXT-456"), std::string::npos);
  EXPECT_EQ(model_->state_texts[2].find("ONCE-TEXT-123"), std::string::npos);
}

TEST_F(AgentRun, DoneOnlyCountsAlone) {
  open("target.html");
  // A done that shares its batch with another action does not end the run, so the agent asks again
  // and the second reply supplies the result.
  model_->then(step_reply(actions({action("wait", {{"seconds", 0}}), action("done", {{"text", "too early"}})})));
  model_->then(done("finished"));
  make_agent("Finish properly");
  const auto history = run_agent(5);
  EXPECT_EQ(history.final_result(), "finished");
  EXPECT_EQ(history.entries().size(), 2u);
}

// With no failure tolerated, a click that fails still reaches the model once, with its error.
TEST_F(AgentRun, FailedActionErrorReachesTheModel) {
  open("target.html");
  model_->then(step_reply(actions({action("click_element", {{"index", 4242}})})));
  model_->then(done("gave up on the click"));
  make_agent("Click something", AgentSettings{.max_failures = 0});
  const auto history = run_agent(5);
  ASSERT_EQ(model_->state_texts.size(), 2u);
  EXPECT_NE(model_->state_texts[1].find("there is no element with index 4242"), std::string::npos)
      << model_->state_texts[1];
  EXPECT_EQ(history.final_result(), "gave up on the click");
}

// expected_steps counts recorded steps, failed ones included. Each case below scripts one reply
// more than that, so a run that went on too long would record an extra step rather than run out of
// replies.
struct ToleranceCase {
  std::string label;
  int max_failures;
  int max_steps;
  std::vector<std::string> replies;
  std::size_t expected_steps;
};

// AgentRun is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class AgentLimits : public AgentRun, public ::testing::WithParamInterface<ToleranceCase> {};

TEST_P(AgentLimits, RunEndsAtTheToleranceOrStepLimit) {
  const auto& c = GetParam();
  open("target.html");
  for (const auto& reply : c.replies) model_->then(reply);
  make_agent("Keep going", AgentSettings{.max_failures = c.max_failures});
  const auto history = run_agent(c.max_steps);
  EXPECT_FALSE(history.is_done());
  EXPECT_EQ(history.entries().size(), c.expected_steps);
}

// Not in the format of a step reply, so the model's answer itself counts as a failure.
const std::string garbage = "I'd rather chat about the weather.";
// A well-formed reply whose action fails when run, as the page has no element 4242.
const std::string failing_action = step_reply(R"([{"click_element": {"index": 4242}}])");
const std::string fine = step_reply(R"([{"wait": {"seconds": 0}}])");

// A run ends when failures in a row exceed max_failures. With 1 tolerated, garbage, fine, garbage,
// garbage counts 1, 0, 1, 2 and ends at step 4; with 2 tolerated, the third failure ends it. At
// tolerance 0 a failed reply ends the run at once, but a failed action gets one more step so that
// the model sees its error: another failure then ends the run at step 2, a success lets it go on.
// The last case stops at max_steps 2 without a failure.
INSTANTIATE_TEST_SUITE_P(
    Agent, AgentLimits,
    ::testing::Values(ToleranceCase{"first_failure_ends_with_tolerance_0", 0, 10, {garbage, fine}, 1},
                      ToleranceCase{"failed_action_shown_once_then_a_second_failure_ends", 0, 10,
                                    {failing_action, failing_action, fine}, 2},
                      ToleranceCase{"failed_action_shown_once_then_a_failed_reply_ends", 0, 10,
                                    {failing_action, garbage, fine}, 2},
                      ToleranceCase{"model_recovers_from_a_failed_action", 0, 10, {failing_action, fine, garbage, fine}, 3},
                      ToleranceCase{"two_failures_tolerated_third_ends", 2, 10, {garbage, failing_action, garbage, fine}, 3},
                      ToleranceCase{"a_success_resets_the_count", 1, 10, {garbage, fine, garbage, garbage, fine}, 4},
                      ToleranceCase{"step_limit", 3, 2, {fine, fine, fine}, 2}),
    [](const auto& info) { return info.param.label; });

}  // namespace
}  // namespace qm::browser_agent::testing
