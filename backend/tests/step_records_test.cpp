// Step records from the agent's history, and the wording of actions the user reads.

#include "app/services/step_records.hpp"

#include <gtest/gtest.h>

namespace taskling {
namespace {

using nlohmann::json;
namespace ba = qm::browser_agent;

// An action is an object keyed by its name. The name becomes words with only the first letter
// capitalised, and "interacted_element" is never taken for a name, so alone it yields an empty
// string. A null index or a zero wait adds nothing to the wording.
TEST(FormatAction, WordsEachActionWithoutWhatWasTyped) {
  const std::string long_text(200, 'x');
  // The cut for texts other than "done" comes after 60 characters, exactly where the letters
  // change, so a single b in the output would show that it came too late.
  const std::string text_70 = std::string(60, 'a') + std::string(10, 'b');
  // The limit for "done" is 120 characters inclusive: 120 pass whole, 121 are cut. In the last
  // row, 119 z's and two umlauts make 121 characters but 123 bytes, and a cut at 120 bytes would
  // fall inside the first umlaut.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"click_element", {{"index", 0}}}, {"interacted_element", {{"index", 0}, {"tag", "button"}}}},
       "Click element 0"},
      {{{"input_text", {{"index", 4}, {"text", "hunter2"}}}}, "Type text [redacted]"},
      {{{"send_keys", {{"text", "123456"}}}}, "Press keys [redacted]"},
      {{{"go_to_url", {{"url", "https://example.test/a"}}}}, "Navigate to https://example.test/a"},
      {{{"navigate", {{"url", "https://example.test/b"}}}}, "Navigate to https://example.test/b"},
      {{{"wait", {{"seconds", 0}}}}, "Wait"},
      {{{"wait", {{"seconds", 3}}}}, "Wait 3s"},
      {{{"wait", {{"seconds", 1.5}}}}, "Wait 1.5s"},
      {{{"done", {{"text", long_text}, {"success", true}}}}, "Done \u2014 " + std::string(120, 'x') + "..."},
      {{{"done", {{"text", std::string(120, 'y')}}}}, "Done \u2014 " + std::string(120, 'y')},
      {{{"done", {{"text", ""}}}}, "Done"},
      {{{"done", {{"text", "Booked"}, {"url", "https://ignored.test"}}}}, "Done \u2014 Booked"},
      {{{"scroll_to_text", {{"text", "Pricing"}}}}, "Scroll to text \"Pricing\""},
      {{{"extract_content", {{"text", text_70}}}}, "Read page \"" + std::string(60, 'a') + "...\""},
      {{{"scroll_down", json::object()}}, "Scroll down"},
      {{{"switch_tab", {{"index", nullptr}}}}, "Switch tab"},
      {{{"SELECT_Dropdown_option", {{"index", 2}, {"value", "fr"}}}}, "Select dropdown option element 2"},
      {{{"go_back", "not an object"}}, "Go back"},
      {{{"interacted_element", nullptr}}, ""},
      // Characters, not bytes, are counted: the cut never splits a letter.
      {{{"done", {{"text", std::string(119, 'z') + "äö"}}}}, "Done \u2014 " + std::string(119, 'z') + "ä..."},
  };
  for (const auto& [action, wording] : cases) {
    SCOPED_TRACE(action.dump());
    EXPECT_EQ(_format_action(action), wording);
  }
}

// Builds one history step whose actions appear both as executed entries, each with an empty kept
// result, and in the model's output. Whatever actions the caller puts in the output are replaced.
ba::HistoryEntry entry(std::string url, std::vector<ba::AgentAction> actions, std::optional<std::string> screenshot,
                       ba::AgentOutput output) {
  ba::HistoryEntry step;
  step.url = std::move(url);
  step.screenshot = std::move(screenshot);
  for (const ba::AgentAction& action : actions) step.actions.push_back({action, ba::ActionResult::kept(""), nullptr});
  // This move must follow the loop above, which still copies from the same vector.
  output.actions = std::move(actions);
  step.output = std::move(output);
  return step;
}

// The step number counts actions over the whole history, not entries: three in the first entry
// give 3, and one more in the second gives 4. The other fields come from the latest entry alone,
// with the wording taken from its last action.
TEST(BuildStepRecord, TakesTheLatestStepAndCountsEveryAction) {
  // The record holds seconds, so these milliseconds become 1741076127.25. A quarter is exact in
  // binary, which keeps the expected text free of rounding digits.
  const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1741076127250));
  ba::AgentHistory history;
  const StepRecord empty = _build_step_record(history, now);
  // Comparing the dumped text also fixes the order of the keys, which is not the alphabetical
  // order a plain nlohmann::json object would give.
  EXPECT_EQ(to_json(empty).dump(),
            R"({"step_number":0,"action":null,"thought":null,"url":"","screenshot_b64":null,"timestamp":1741076127.25})");

  // The output's values are thinking, evaluation, memory and next goal, in that order; its empty
  // action list is filled in by the helper.
  history.entries().push_back(entry("https://a.test/",
                                    {{"go_to_url", {{"url", "https://b.test/"}}},
                                     {"input_text", {{"index", 1}, {"text", "me@x.test"}}},
                                     {"click_element", {{"index", 2}}}},
                                    "c2NyZWVu", {"I should log in", "", "on the login page", "Submit", {}}));
  const StepRecord first = _build_step_record(history, now);
  EXPECT_EQ(first.step_number, 3) << "three actions in the first step";
  EXPECT_EQ(first.action, "Click element 2");
  // Stops the test if there is no thought, because the checks that follow dereference it.
  ASSERT_TRUE(first.thought);
  EXPECT_EQ(first.thought->thinking, "I should log in");
  EXPECT_EQ(first.thought->evaluation, std::nullopt) << "an empty part is null";
  EXPECT_EQ(first.thought->memory, "on the login page");
  EXPECT_EQ(first.thought->next_goal, "Submit");
  EXPECT_EQ(first.url, "https://a.test/");
  EXPECT_EQ(first.screenshot_b64, "c2NyZWVu");

  // Leaves out the screenshot and most of the thought, so a value carried over from the first
  // entry would show up in the second record.
  history.entries().push_back(entry("https://b.test/home", {{"done", {{"text", "Logged in"}}}}, std::nullopt,
                                    {"", "Success", "", "", {}}));
  const StepRecord second = _build_step_record(history, now);
  EXPECT_EQ(second.step_number, 4);
  EXPECT_EQ(second.action, "Done \u2014 Logged in");
  EXPECT_EQ(second.url, "https://b.test/home");
  EXPECT_EQ(second.screenshot_b64, std::nullopt) << "the latest step had no screenshot";
  EXPECT_EQ(to_json(*second.thought).dump(),
            R"({"thinking":null,"evaluation":"Success","memory":null,"next_goal":null})");
}

}  // namespace
}  // namespace taskling
