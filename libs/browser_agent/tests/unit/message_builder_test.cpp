/*
 * Builds agent histories and page states by hand and checks the text and messages the model would
 * be given for the next step. The tests look for short pieces of the rendered text, so wording
 * around them may change, but markers such as "<step_" and "<read_state>" may not. A StepPrompt
 * points to the history and page it shows, so both must outlive it, and a later change to them is
 * seen at the next rendering. The last test covers the questions that can be asked of a finished
 * history.
 */
#include "qm/browser_agent/agent/message_builder.hpp"

#include <gtest/gtest.h>

namespace qm::browser_agent {
namespace {

// A history entry as a successful step leaves it: output set, no error and no URL. Tests fill in
// the URL or screenshot afterwards where they need one.
HistoryEntry step(int number, std::string goal, std::vector<ExecutedAction> actions = {}) {
  HistoryEntry entry;
  entry.step_number = number;
  entry.output = AgentOutput{.thinking = "t", .evaluation_previous_goal = "ok", .memory = "mem" + std::to_string(number),
                             .next_goal = std::move(goal)};
  entry.actions = std::move(actions);
  return entry;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count as well.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MessageBuilder, SystemPromptIsOursWithTheExtraTextAfterIt) {
  const auto text = system_prompt("IMPORTANT — Tab ownership rules:\nstay\n");
  EXPECT_NE(text.find("call done alone"), std::string::npos);
  EXPECT_GT(text.find("IMPORTANT — Tab ownership rules:"), text.find("# Your answer"));
  // Two calls with the same input must give the same prompt.
  EXPECT_EQ(system_prompt(""), system_prompt(""));
  // The heading for additional rules is left out when there are none.
  EXPECT_EQ(system_prompt("").find("Further rules"), std::string::npos);
}

// Fifty steps with long results and screenshots must still give a short prompt: recent steps in
// full, older ones as one line each.
TEST(MessageBuilder, LongRunsStayBounded) {
  AgentHistory history;
  for (int i = 1; i <= 50; ++i) {
    // A kept result stays in the history for later steps, so this is the kind of text that would
    // pile up over a run.
    ExecutedAction action{{"click_element", {{"index", i}}}, ActionResult::kept(std::string(400, 'x')), nullptr};
    history.entries().push_back(step(i, "goal " + std::to_string(i), {action}));
    history.entries().back().screenshot = std::string(1000, 'A');
  }
  StepPrompt prompt{.task = "task", .history = &history, .step_number = 51, .max_steps = 60, .detailed_steps = 10};
  const auto text = render_state_text(prompt);
  EXPECT_EQ(count(text, "<step_"), 10u) << "only the last ten steps in full";
  // The oldest step is not dropped but shortened to its number, goal and action names.
  EXPECT_NE(text.find("step 1: goal 1 → click_element"), std::string::npos);
  // The results alone come to 50 × 400 = 20,000 characters, so the limit would be broken if every
  // one were repeated in full.
  EXPECT_LT(text.size(), 20'000u);
  // No screenshot of earlier steps goes to the model: only the current page's, when there is one.
  const auto messages = build_step_messages("sys", prompt);
  // Message 0 is the system prompt and message 1 the user message with the state.
  const auto& parts = std::get<std::vector<ContentPart>>(std::get<UserMessage>(messages[1]).content);
  // The prompt has no page, so the one part is the text, although every history entry holds a
  // screenshot.
  EXPECT_EQ(parts.size(), 1u);
}

// A one-step text is shown in the prompt right after the step that read it and is gone from the
// next one, while errors appear with the action that failed.
TEST(MessageBuilder, ShowsResultsErrorsAndOneStepTexts) {
  AgentHistory history;
  history.entries().push_back(step(1, "read", {{{"extract_content", {{"goal", "price"}}}, ActionResult::once("PRICE 42"), nullptr},
                                               {{"click_element", {{"index", 3}}}, ActionResult::failure("covered"), nullptr}}));
  // step_number equals max_steps, which brings in the last-step notice. No page or tabs are given,
  // hence the text about no current tab.
  StepPrompt prompt{.task = "task", .follow_ups = {{2, "cheaper please"}}, .history = &history, .step_number = 2, .max_steps = 2};
  const auto text = render_state_text(prompt);
  EXPECT_NE(text.find("<read_state>\nPRICE 42"), std::string::npos);
  EXPECT_EQ(count(text, "PRICE 42"), 1u) << "a one-step text is not repeated in the history";
  EXPECT_NE(text.find("Error: covered"), std::string::npos);
  EXPECT_NE(text.find("(added before step 2) cheaper please"), std::string::npos);
  EXPECT_NE(text.find("This is the last step"), std::string::npos);
  EXPECT_NE(text.find("There is no current tab"), std::string::npos);

  // The prompt refers to this same history, so adding an entry and moving step_number on is enough
  // to render the following step. "PRICE 42" now belongs to a step before the latest and must not
  // appear.
  history.entries().push_back(step(2, "next"));
  prompt.step_number = 3;
  prompt.max_steps = 9;
  const auto later = render_state_text(prompt);
  EXPECT_EQ(later.find("PRICE 42"), std::string::npos);
}

TEST(MessageBuilder, BrowserStateWithTabsScrollAndScreenshot) {
  PageState page;
  page.url = "http://127.0.0.1/form.html";
  page.title = "Form";
  page.dom.text = "[1]<button>Go\n";
  page.dom.pixels_above = 0;
  page.dom.pixels_below = 986;
  // 986 px below a viewport of 493 px is 986 / 493 = 2.0 screens, the figure expected in the text.
  page.dom.viewport_height = 493;
  page.screenshot = "iVBORw0";
  StepPrompt prompt{.task = "t",
                    .page = &page,
                    .tabs = {{"AAAA1111", "http://a/", "A"}, {"BBBB2222", "http://b/", "B"}},
                    .current_tab = "BBBB2222"};
  const auto text = render_state_text(prompt);
  // Tabs are shown by the last four characters of their id, "AAAA1111" as 1111, and the star marks
  // the current one.
  EXPECT_NE(text.find("  1111: A — http://a/\n* 2222: B — http://b/"), std::string::npos) << text;
  EXPECT_NE(text.find("[top of the page]\n[1]<button>Go\n[986 px of the page below (2.0 screens)"), std::string::npos) << text;
  const auto messages = build_step_messages("sys", prompt);
  const auto& parts = std::get<std::vector<ContentPart>>(std::get<UserMessage>(messages[1]).content);
  // With a screenshot the user message has three parts, the image being the last; without vision
  // only the state text is left, though the page still holds its screenshot.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(std::get<ImagePart>(parts[2]).url, "data:image/png;base64,iVBORw0");
  prompt.use_vision = false;
  EXPECT_EQ(std::get<std::vector<ContentPart>>(std::get<UserMessage>(build_step_messages("s", prompt)[1]).content).size(), 1u);
}

// Three steps: one that acted, one that failed before giving any output, and one that finished
// without success. Each query treats the failed step differently.
TEST(AgentHistory, QueriesOverSteps) {
  AgentHistory history;
  EXPECT_FALSE(history.is_done());
  EXPECT_FALSE(history.final_result());
  history.entries().push_back(step(1, "a", {{{"click_element", {{"index", 0}}}, ActionResult::kept("ok"), {{"index", 0}}}}));
  history.entries().back().url = "http://one/";
  // Built by hand rather than with step(), because an entry with an error in place of an answer
  // must have no output.
  HistoryEntry failed;
  failed.step_number = 2;
  failed.error = "model said nonsense";
  history.entries().push_back(failed);
  ActionResult finished{.text = "All done", .is_done = true, .success = false};
  history.entries().push_back(step(3, "c", {{{"done", {{"text", "All done"}}}, finished, nullptr}}));
  EXPECT_TRUE(history.is_done());
  EXPECT_EQ(history.final_result(), "All done");
  // Compared with false and not merely tested: the run finished and reported failure, which is
  // different from having no verdict yet.
  EXPECT_EQ(history.is_successful(), false);
  const auto actions = history.model_actions();
  // The failed step adds no action, so only click_element and done are listed.
  ASSERT_EQ(actions.size(), 2u);
  // The element acted on is added to the action as a further member, next to the action's name.
  EXPECT_EQ(actions[0], (nlohmann::json{{"click_element", {{"index", 0}}}, {"interacted_element", {{"index", 0}}}}));
  EXPECT_EQ(history.model_thoughts().size(), 2u);
  // One entry per step, empty where no URL was recorded, so positions match the steps. errors()
  // instead lists only the step that had one.
  EXPECT_EQ(history.urls(), (std::vector<std::string>{"http://one/", "", ""}));
  EXPECT_EQ(history.errors(), std::vector<std::string>{"model said nonsense"});
}

}  // namespace
}  // namespace qm::browser_agent
