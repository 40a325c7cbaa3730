/*
 * Runs format_task_result against a scripted fake model endpoint and checks both the request it
 * sends and the JSON it returns. A test first scripts a reply for "proxy", usually built by
 * completion(), then calls format(), which runs the coroutine to its end, and last compares the
 * result or reads the recorded request through sent_user_text(). Answers under 80 characters are
 * wrapped without a call, longer ones go to the model with the instruction, raw text and latest
 * steps, and a failed call ends in a plain result made from the raw text.
 */
#include "app/services/result_formatter.hpp"

#include <gtest/gtest.h>

#include "../log_capture.hpp"
#include "fake_services_fixture.hpp"

namespace taskling {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using qm::fakes::Reply;

// Well above the 80 characters from which an answer goes to the model, so a test using it reaches
// the scripted reply.
const std::string long_answer(120, 'x');

// Ordered, so that the reply keeps its members in the order written here.
Reply completion(const ordered_json& result) {
  // The result is dumped to a string because a chat completion carries its content as text, which
  // the formatter must parse again. The extra braces around the message object make choices an
  // array of one.
  return Reply::json({{"choices", {{{"message", {{"content", result.dump()}}}, {"finish_reason", "stop"}}}}});
}

StepRecord step(int number, std::string action, std::optional<std::string> next_goal = std::nullopt,
                std::optional<std::string> url = std::nullopt) {
  StepRecord record{.step_number = number, .action = std::move(action), .url = std::move(url)};
  // Without a goal the whole thought stays unset, which is a different input from a thought that
  // merely has no goal.
  if (next_goal) record.thought = StepThought{.next_goal = std::move(next_goal)};
  return record;
}

class ResultFormatterTest : public testing::FakeServicesTest {
 protected:
  ordered_json format(std::string raw, std::vector<StepRecord> steps = {}, bool completed = true,
                      std::optional<std::string> proxy_url = {}) {
    // Only a missing URL selects the fake server. An empty string counts as given and is passed
    // on, which is how the fallback test takes model access away.
    return run(format_task_result(std::move(raw), "Find the price", std::move(steps), completed,
                                  proxy_url ? proxy_url : fakes_.base_url()));
  }
  // Gives the text of the user message, and requires that exactly one request was recorded since
  // the last reset.
  std::string sent_user_text() {
    const auto sent = fakes_.requests("proxy");
    // Throwing ends the test here, before sent[0] could be read from an empty list.
    if (sent.size() != 1) throw std::runtime_error("expected one model call, got " + std::to_string(sent.size()));
    // Message 0 is the system prompt, message 1 the user text.
    return sent[0].json()["messages"][1]["content"];
  }
};

TEST_F(ResultFormatterTest, ShortAnswersAreWrappedWithoutAModelCall) {
  struct Case {
    const char* name;
    std::string raw;
    bool completed;
    ordered_json expected;
  };
  std::string accented;
  // Counted in bytes this would be over the limit of 80 and go to the model, so the case proves
  // that characters are counted.
  for (int i = 0; i < 79; ++i) accented += "\xc3\xa9";  // 79 characters, 158 bytes
  const Case cases[] = {
      {"79 characters after trimming", "  " + std::string(79, 'a') + "\n", true,
       {{"summary", std::string(79, 'a')}, {"outcome", "success"}}},
      {"79 two-byte characters", accented, false, {{"summary", accented}, {"outcome", "failed"}}},
      {"spaces only, completed", "   \n\t ", true, {{"summary", "Task completed"}, {"outcome", "success"}}},
      {"spaces only, not completed", "   ", false, {{"summary", "Task completed"}, {"outcome", "failed"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.raw, {}, c.completed), c.expected) << c.name;
  // A failed model call also ends in a plain summary and outcome, so equal results alone would not
  // show that the model was left out.
  EXPECT_TRUE(fakes_.requests("proxy").empty());
}

TEST_F(ResultFormatterTest, EightyCharactersGoToTheModelWithInstructionRawTextAndSteps) {
  fakes_.script("proxy", completion({{"summary", "**$5**"}, {"outcome", "success"}}));
  // 82 characters as written but exactly 80 after trimming, the smallest length that is sent to
  // the model.
  const std::string raw = " " + std::string(80, 'b') + " ";
  EXPECT_EQ(format(raw, {step(1, "Navigate to https://shop.example", "open the shop", "https://shop.example"),
                         step(3, "Click element 4")}),
            (ordered_json{{"summary", "**$5**"}, {"outcome", "success"}}));

  // The raw text is expected with its outer spaces: trimming decides the route but does not change
  // what is sent. Steps keep their own numbers, here 1 and 3, while the heading counts the
  // entries.
  EXPECT_EQ(sent_user_text(),
            "Task instruction:\nFind the price\n\nTask completed: True\n\nRaw agent output:\n" + raw +
                "\n\nStep history (last 2 steps):\n"
                "- Step 1: Navigate to https://shop.example (goal: open the shop) [url: https://shop.example]\n"
                "- Step 3: Click element 4");
  const json system = fakes_.requests("proxy")[0].json()["messages"][0];
  EXPECT_EQ(system["role"], "system");
  const std::string prompt = system["content"];
  EXPECT_TRUE(prompt.starts_with("You are a result formatter. Given a browser automation task's instruction"));
  EXPECT_NE(prompt.find("- source_url: The primary URL where the result was obtained. Always include if available.\n"
                        "\n<json_schema>\n"),
            std::string::npos);
  // The space after the colon matters: a compact dump of the schema would read "enum":[ and not
  // match.
  EXPECT_NE(prompt.find(R"("enum": [)"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("</json_schema>\nRespond ONLY with valid JSON matching the schema above."));
}

TEST_F(ResultFormatterTest, OnlyTheLastFifteenStepsAreSentAndNoStepsGiveAnEmptyHistory) {
  fakes_.script("proxy", completion({{"summary", "s"}, {"outcome", "partial"}}));
  std::vector<StepRecord> steps;
  // Of 20 steps the last 15 are kept, so the history starts at 20 - 15 + 1 = 6.
  for (int i = 1; i <= 20; ++i) steps.push_back(step(i, "Scroll down"));
  (void)format(long_answer, steps, false);
  const std::string text = sent_user_text();
  EXPECT_NE(text.find("Task completed: False"), std::string::npos);
  const std::string history = text.substr(text.find("Step history"));
  EXPECT_TRUE(history.starts_with("Step history (last 15 steps):\n- Step 6: Scroll down\n")) << history;
  EXPECT_TRUE(history.ends_with("\n- Step 20: Scroll down")) << history;
  EXPECT_EQ(history.find("- Step 5:"), std::string::npos);

  // Drops the first recorded request; otherwise sent_user_text() would find two and throw.
  fakes_.reset();
  fakes_.script("proxy", completion({{"summary", "s"}, {"outcome", "success"}}));
  (void)format(long_answer);
  // The heading stays even when there is nothing to list.
  EXPECT_TRUE(sent_user_text().ends_with("\n\nStep history (last 0 steps):\n"));
}

TEST(SummarizeStepsTest, GoalBeforeUrlAndEmptyPartsLeftOut) {
  StepRecord null_goal = step(2, "Wait");
  // A thought is present but has no goal, so no "(goal: ...)" part may appear.
  null_goal.thought = StepThought{.thinking = "hmm"};
  // Step 4 has an empty URL, which is left out just like a missing one. Step 5 has no action and
  // still gets its line, ending in the space after the colon. Lines are joined by newlines, with
  // none after the last.
  EXPECT_EQ(_summarize_steps({step(1, "Type text [redacted]", "fill the form", "https://a.example/form"), null_goal,
                              step(4, "Go back", std::nullopt, ""), StepRecord{.step_number = 5}}),
            "- Step 1: Type text [redacted] (goal: fill the form) [url: https://a.example/form]\n"
            "- Step 2: Wait\n"
            "- Step 4: Go back\n"
            "- Step 5: ");
}

TEST_F(ResultFormatterTest, TheResultKeepsSchemaMembersWithValuesInOrder) {
  // The reply puts outcome before summary, holds a null and adds confidence. The result must put
  // summary first and drop both the null member and the one outside the schema.
  fakes_.script("proxy", completion({{"outcome", "partial"},
                                     {"summary", "Found **2** of 3"},
                                     {"completed_items", {"a", "b"}},
                                     {"pending_items", nullptr},
                                     {"data", {{{"title", "T"}, {"price", 5}, {"currency", "EUR"}}}},
                                     {"confidence", 0.9}}));
  const ordered_json result = format(long_answer);
  const ordered_json expected = {{"summary", "Found **2** of 3"},
                                 {"outcome", "partial"},
                                 {"completed_items", {"a", "b"}},
                                 {"data", {{{"title", "T"}, {"price", 5}, {"currency", "EUR"}}}}};
  EXPECT_EQ(result.dump(), expected.dump());  // dump compares member order too
}

TEST_F(ResultFormatterTest, EveryModelFailureFallsBackToThePlainResult) {
  struct Case {
    const char* name;
    std::optional<Reply> reply;  // none: no model access at all
  };
  const Case cases[] = {
      {"outcome outside the three", completion({{"summary", "s"}, {"outcome", "done"}})},
      {"data entry not an object", completion({{"summary", "s"}, {"outcome", "success"}, {"data", {"row"}}})},
      {"summary missing", completion({{"outcome", "success"}})},
      {"reply not JSON", Reply::json({{"choices", {{{"message", {{"content", "I formatted it nicely."}}}}}}})},
      {"proxy failing", Reply::json({{"error", "boom"}}, 502)},
      {"no model access", std::nullopt},
  };
  // The white space around the answer shows that the fallback summary is trimmed.
  const std::string raw = "\n" + long_answer + "  ";
  for (const Case& c : cases) {
    // Made anew for each case, so the count of one below covers a single format() call.
    testing::LogCapture log;
    if (c.reply) fakes_.script("proxy", *c.reply);
    const ordered_json result = c.reply ? format(raw, {}, false) : format(raw, {}, false, std::string());
    // The outcome comes from the completed flag, false here, and not from the reply: the second
    // case says "success" and still gives "failed".
    EXPECT_EQ(result, (ordered_json{{"summary", long_answer}, {"outcome", "failed"}})) << c.name;
    EXPECT_EQ(log.count_containing("ERROR: Result formatting failed, returning raw result: "), 1) << c.name;
  }
}

}  // namespace
}  // namespace taskling
