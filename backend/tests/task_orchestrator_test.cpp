// Routing of a task and both model tool loops, against the fake model proxy, Anthropic API and
// search services in their own process. The browser is not connected here, so a hand-over to the
// browser shows as the runner's "Browser is not connected" error.

#include "app/services/task_orchestrator.hpp"

#include <gtest/gtest.h>

#include "app/services/task_error.hpp"
#include "llm/fake_services_fixture.hpp"
#include "qm/fakes/fake_services_client.hpp"
#include "qm/testing/run_loop.hpp"

namespace taskling {
namespace {

namespace net = qm::net;
using nlohmann::json;
using qm::fakes::Reply;
using testing::ScopedEnvironment;
using Json = nlohmann::ordered_json;

// The exact text a hand-over to the browser ends in here; tests compare the whole message, so a
// reworded runner error fails them. The task socket test expects the same words in its error
// frame.
constexpr std::string_view not_connected = "Browser is not connected. Connect in Settings first.";

// A chat completion with one choice. The extra pair of braces around the choice makes "choices" a
// one-element array, while the name and value pairs inside it become an object; dropping a pair
// changes the JSON shape without a compile error.
json proxy_answer(std::string_view content) {
  return {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}}};
}

// One tool call per entry: {name, arguments (JSON text, or an object)}.
json proxy_tool_calls(const std::vector<std::pair<std::string, json>>& calls) {
  // Starts as an explicit array, so a reply without calls would still carry a list and not null.
  json tool_calls = json::array();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Ids count from call_0 again in each reply, so two turns of one run can both hold a call_0.
    // The arguments are passed on as given, which lets a test send them as JSON text or as an
    // object.
    tool_calls.push_back({{"id", "call_" + std::to_string(i)},
                          {"type", "function"},
                          {"function", {{"name", calls[i].first}, {"arguments", calls[i].second}}}});
  }
  // The content is null as in a reply that only calls tools; one test checks what the orchestrator
  // sends back in its place.
  return {{"choices",
           {{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", tool_calls}}},
             {"finish_reason", "tool_calls"}}}}};
}

// Runs the real orchestrator and runner against one fake services process shared by the suite.
// GoogleTest builds a new fixture object for each test, so the recorded texts, the steps and the
// io_context start fresh, while scripts and recorded requests live in the shared process and are
// reset in SetUp. A test that loops over cases has to reset the fakes and clear thinking_ itself.
class TaskOrchestratorTest : public ::testing::Test {
 protected:
  // Started once for the suite and owned through a raw static pointer, so TearDownTestSuite must
  // delete it.
  static void SetUpTestSuite() { fakes_ = new qm::fakes::FakeServicesProcess(); }
  static void TearDownTestSuite() {
    delete fakes_;
    fakes_ = nullptr;
  }
  void SetUp() override {
    fakes_->reset();
    // Keys from the developer's own environment would change the route: with an Anthropic key a
    // run without a proxy enters the direct loop and does not go to the browser. Tests that want
    // the key set it after this.
    environment_.unset("ANTHROPIC_API_KEY");
    environment_.unset("TAVILY_API_KEY");
    // All three services share one base URL; the fake process tells them apart, and tests script
    // and query them by name.
    environment_.set("ANTHROPIC_BASE_URL", fakes_->base_url());
    environment_.set("TAVILY_BASE_URL", fakes_->base_url());
    environment_.set("DUCKDUCKGO_BASE_URL", fakes_->base_url());
  }

  // Runs a task; the outcome is the result or the failure's message.
  struct Outcome {
    std::optional<RunResult> result;
    std::string failure;
    // True only when the failure was a TaskError, the kind whose message is meant for the user;
    // other exceptions leave it false.
    bool task_error = false;
  };
  // Builds a new manager, runner and orchestrator for each call, after the test has set its
  // environment. Failures come back in the Outcome, so a test can check the text and the kind of
  // the exception.
  Outcome run(std::optional<std::string> proxy_url, std::string task, Json images = nullptr,
              bool force_browser = false) {
    ChromeManager chrome_manager([] { return std::nullopt; });
    AgentRunner runner(chrome_manager, proxy_url);
    TaskOrchestrator orchestrator(runner, proxy_url);
    Outcome outcome;
    // The callbacks are named locals because a coroutine lambda reaches its captures through the
    // lambda object, which must outlive each suspended call. Here both live until run_loop has
    // returned.
    auto on_step = [this](const StepRecord& step) -> net::awaitable<void> {
      steps_.push_back(step);
      co_return;
    };
    auto on_thinking = [this](std::string text) -> net::awaitable<void> {
      thinking_.push_back(std::move(text));
      co_return;
    };
    // The TaskError handler stands first since handlers are tried in order; behind the general one
    // it could be passed over and task_error would stay false. In both failure cases the result
    // stays empty.
    try {
      outcome.result = qm::testing::run_loop(
          context_, orchestrator.run(std::move(task), on_step, on_thinking, std::move(images), force_browser, false));
    } catch (const TaskError& error) {
      outcome.failure = error.what();
      outcome.task_error = true;
    } catch (const std::exception& error) {
      outcome.failure = error.what();
    }
    return outcome;
  }
  // The two trailing slashes are deliberate: the runs that use this URL also depend on their
  // removal, which the first test checks through the request path.
  std::string proxy_url() const { return fakes_->base_url() + "//"; }

  static qm::fakes::FakeServicesProcess* fakes_;
  ScopedEnvironment environment_;
  net::asio::io_context context_;
  std::vector<std::string> thinking_;
  std::vector<StepRecord> steps_;
};

// A static data member that is not inline needs this definition outside the class.
qm::fakes::FakeServicesProcess* TaskOrchestratorTest::fakes_ = nullptr;

// The shortest route: one model reply without tool calls becomes the result, with no steps and a
// single thinking text.
TEST_F(TaskOrchestratorTest, ProxyAnswerWithoutToolsIsFormattedAndCompleted) {
  fakes_->script("proxy", Reply::json(proxy_answer("Paris is the capital of France.")));
  const Outcome outcome = run(proxy_url(), "What is the capital of France?");
  ASSERT_TRUE(outcome.result) << outcome.failure;
  EXPECT_TRUE(outcome.result->completed);
  EXPECT_TRUE(outcome.result->steps.empty());
  // Compared as text to pin the member order: "summary" comes before "outcome", which a JSON type
  // that sorts its keys would turn round.
  EXPECT_EQ(outcome.result->result.dump(), R"({"summary":"Paris is the capital of France.","outcome":"success"})");
  EXPECT_EQ(thinking_, std::vector<std::string>{"Thinking..."});

  const auto sent = fakes_->requests("proxy");
  ASSERT_EQ(sent.size(), 1u) << "a short answer is formatted without a model call";
  EXPECT_EQ(sent[0].path, "/v1/chat/completions") << "trailing slashes of the proxy URL are dropped";
  EXPECT_FALSE(sent[0].header("authorization")) << "the proxy gets no credential";
  const json body = sent[0].json();
  EXPECT_EQ(body["model"], "claude-sonnet-4-6");
  EXPECT_EQ(body["max_tokens"], 2000);
  EXPECT_FALSE(body.contains("temperature"));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0], json({{"role", "system"}, {"content", std::string(router_prompt())}}));
  EXPECT_EQ(body["messages"][1]["role"], "user");
  const std::string user = body["messages"][1]["content"];
  // The date and time differ on each run, so only the fixed start and end of the message are
  // compared.
  EXPECT_TRUE(user.starts_with("Current date and time: ")) << user;
  EXPECT_TRUE(user.ends_with("\n\nTask:\nWhat is the capital of France?")) << user;
  // The tools are dumped and parsed again to turn them into the key-sorted type of the request
  // body, so this compares content and not member order.
  EXPECT_EQ(body["tools"], json::parse(proxy_tools().dump()));
}

// Three model turns: search, calculate, answer. The proxy replies are used in the order they are
// scripted. The search arguments come as JSON text and the calculation's as an object, so both
// forms are covered.
TEST_F(TaskOrchestratorTest, ProxySearchesAndCalculatesThenAnswers) {
  fakes_->script("proxy", Reply::json(proxy_tool_calls({{"web_search", R"({"query": "  population of Oslo "})"}})));
  fakes_->script("duckduckgo",
                 {.headers = {{"content-type", "text/html"}},
                  .body = R"(<a class="result__a" href="https://oslo.test/">Oslo — facts</a>)"
                          R"(<a class="result__snippet">About 700,000 people</a>)"});
  fakes_->script("proxy", Reply::json(proxy_tool_calls({{"calculate", json{{"expression", "7/2"}}}})));
  fakes_->script("proxy", Reply::json(proxy_answer("About 700,000; half of 7 is 3.5.")));

  const Outcome outcome = run(proxy_url(), "How many people live in Oslo?");
  ASSERT_TRUE(outcome.result) << outcome.failure;
  EXPECT_TRUE(outcome.result->completed);
  EXPECT_EQ(outcome.result->result["summary"], "About 700,000; half of 7 is 3.5.");
  // The query was sent with blanks around it, "  population of Oslo ", and is shown trimmed.
  EXPECT_EQ(thinking_, (std::vector<std::string>{"Thinking...", "Searching web for: population of Oslo",
                                                 "Calculating..."}));

  const auto sent = fakes_->requests("proxy");
  ASSERT_EQ(sent.size(), 3u);
  const json second = sent[1].json()["messages"];
  // System, user, the assistant's tool call and the tool's result make four messages, so the
  // result is at index 3.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2]["role"], "assistant");
  EXPECT_EQ(second[2]["content"], "") << "a null content is sent back as the empty string";
  EXPECT_EQ(second[2]["tool_calls"][0]["function"]["name"], "web_search") << "the calls go back as received";
  EXPECT_EQ(second[3]["role"], "tool");
  EXPECT_EQ(second[3]["tool_call_id"], "call_0");
  EXPECT_EQ(json::parse(second[3]["content"].get<std::string>()),
            json::parse(R"([{"title":"Oslo — facts","url":"https://oslo.test/","snippet":"About 700,000 people"}])"));
  // Looks at the raw text because the parsed comparison above would also pass if the dash were
  // written as an escape.
  EXPECT_NE(second[3]["content"].get<std::string>().find("Oslo — facts"), std::string::npos)
      << "non-ASCII text is not escaped";
  const json third = sent[2].json()["messages"];
  // The second turn adds its assistant message and its tool result to the four before, hence six
  // with the newest at index 5. Its id is call_0 again because the helper numbers the calls of
  // each reply from zero, and 7/2 gives 3.5.
  ASSERT_EQ(third.size(), 6u);
  EXPECT_EQ(third[5], json({{"role", "tool"}, {"tool_call_id", "call_0"}, {"content", "3.5"}}));
}

// Each case runs one turn with one tool call, followed by a plain answer, and checks either the
// tool message the model gets back or the way the run fails.
TEST_F(TaskOrchestratorTest, ToolResultsAndFailuresOfOneTurn) {
  struct ToolCase {
    std::string label;
    // An array of [name, arguments] pairs, unpacked in the loop below.
    json arguments_or_calls;  // calls of the one turn
    std::string tool_message;  // the content sent back for the first call; empty: the run fails
    std::string failure;       // part of the failure's message; empty: any
  };
  // Plain division gives a decimal, so 10/5 is "2.0". Floor division rounds down: -7//2 is -3.5
  // before rounding and gives "-4", where truncation would give "-3". An unknown tool is answered
  // with a message and the run goes on, but a bad expression ends it. The abs case needs its own
  // raw-string delimiter because its text contains the sequence that would end a plain one.
  const std::vector<ToolCase> cases = {
      {"integer division result", json::array({{"calculate", {{"expression", "10/5"}}}}), "2.0", ""},
      {"floor division", json::array({{"calculate", R"({"expression":"-7//2"})"}}), "-4", ""},
      {"big exponent fails the run", json::array({{"calculate", R"({"expression":"2**1001"})"}}), "",
       "Exponent too large"},
      {"names fail the run", json::array({{"calculate", R"j({"expression":"abs(-3)"})j"}}), "",
       "Unsupported expression"},
      {"unreadable arguments count as none", json::array({{"calculate", "{not json"}}), "", ""},
      {"unknown tool", json::array({{"open_pod_bay_doors", json::object()}}), "Unsupported tool", ""},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the case before left behind, such as a scripted answer that a failed run did not
    // fetch, so that it cannot serve this case.
    fakes_->reset();
    thinking_.clear();
    std::vector<std::pair<std::string, json>> calls;
    for (const json& call : c.arguments_or_calls) calls.emplace_back(call[0].get<std::string>(), call[1]);
    fakes_->script("proxy", Reply::json(proxy_tool_calls(calls)));
    fakes_->script("proxy", Reply::json(proxy_answer("ok")));
    const Outcome outcome = run(proxy_url(), "compute");
    // An empty tool message marks a case whose run must fail.
    if (c.tool_message.empty()) {
      EXPECT_FALSE(outcome.result);
      EXPECT_FALSE(outcome.task_error) << "arithmetic errors are not for the user";
      EXPECT_FALSE(outcome.failure.empty());
      if (!c.failure.empty()) {
        EXPECT_NE(outcome.failure.find(c.failure), std::string::npos) << outcome.failure;
      }
      continue;
    }
    // ASSERT, not EXPECT: the result is needed for the checks that follow, and a failure here ends
    // the whole test, later cases included.
    ASSERT_TRUE(outcome.result) << outcome.failure;
    const auto sent = fakes_->requests("proxy");
    ASSERT_EQ(sent.size(), 2u);
    // Index 3 is the first tool message, after system, user and assistant.
    EXPECT_EQ(sent[1].json()["messages"][3]["content"], c.tool_message);
  }
}

TEST_F(TaskOrchestratorTest, HandOverToTheBrowserStopsTheTurn) {
  // The search runs, the browser takes over, and the later call of the same turn is never made.
  fakes_->script("proxy", Reply::json(proxy_tool_calls({{"web_search", R"({"query":"flights"})"},
                                                        {"use_browser", R"({"task":"  "})"},
                                                        {"calculate", R"({"expression":"1+1"})"}})));
  fakes_->script("duckduckgo", {.body = "<html></html>"});
  const Outcome outcome = run(proxy_url(), "Book me a flight");
  // The hand-over fails as a TaskError. The blank task text given by the model does not prevent
  // the hand-over.
  EXPECT_TRUE(outcome.task_error);
  EXPECT_EQ(outcome.failure, not_connected);
  // The list ends with the browser text; a "Calculating..." behind it would mean the third call
  // had been run.
  EXPECT_EQ(thinking_, (std::vector<std::string>{"Thinking...", "Searching web for: flights", "Opening browser..."}));
  EXPECT_EQ(fakes_->requests("duckduckgo").size(), 1u);
}

// The turn limit is a normal end: the run returns a result with completed false and does not
// throw.
TEST_F(TaskOrchestratorTest, EightTurnsOfToolCallsEndNotCompleted) {
  // With times set to 0 this one reply keeps being served; the test sees it answer all eight
  // requests.
  fakes_->script("proxy", {.headers = {{"content-type", "application/json"}},
                           .body = proxy_tool_calls({{"calculate", R"({"expression":"1+1"})"}}).dump(),
                           .times = 0});
  const Outcome outcome = run(proxy_url(), "loop forever");
  ASSERT_TRUE(outcome.result) << outcome.failure;
  EXPECT_FALSE(outcome.result->completed);
  EXPECT_EQ(outcome.result->result.dump(),
            R"({"summary":"Could not complete with non-browser tools.","outcome":"failed"})");
  // Exactly eight also means that no further model call is made to sum up the failed run.
  EXPECT_EQ(fakes_->requests("proxy").size(), 8u);
}

// An error status and a JSON body without choices both end the run with an exception that is not a
// TaskError, so the details are not presented as text for the user.
TEST_F(TaskOrchestratorTest, FailedProxyCallsFailTheRun) {
  const std::vector<std::pair<std::string, Reply>> cases = {
      {"status 500", Reply::json({{"error", "overloaded"}}, 500)},
      {"no choices", Reply::json({{"id", "x"}})},
  };
  for (const auto& [label, reply] : cases) {
    SCOPED_TRACE(label);
    fakes_->reset();
    fakes_->script("proxy", reply);
    const Outcome outcome = run(proxy_url(), "anything");
    EXPECT_FALSE(outcome.result);
    EXPECT_FALSE(outcome.task_error);
    EXPECT_FALSE(outcome.failure.empty());
  }
}

// Force and a non-empty image list go straight to the browser. The expected thinking texts show
// which way a case went: no texts means no model request, otherwise there is exactly one.
TEST_F(TaskOrchestratorTest, BrowserTasksSkipTheModel) {
  struct RouteCase {
    std::string label;
    Json images;
    bool force_browser;
    std::vector<std::string> thinking;  // empty: the model was never asked
  };
  // The last case passes an empty array, not null, and must still go through the model, which then
  // picks the browser.
  const std::vector<RouteCase> cases = {
      {"forced", nullptr, true, {}},
      {"with images", Json::parse(R"([{"url":"http://x.test/a.png","name":"a"}])"), false, {}},
      {"an empty image list is no images", Json::array(), false, {"Thinking...", "Opening browser..."}},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.label);
    fakes_->reset();
    thinking_.clear();
    // Scripted in all cases, also where it must stay unused, so a run that wrongly asked the model
    // would get a usable reply and be caught by the request count.
    fakes_->script("proxy", Reply::json(proxy_tool_calls({{"use_browser", R"({"task":"go"})"}})));
    const Outcome outcome = run(proxy_url(), "Check my inbox", c.images, c.force_browser);
    EXPECT_EQ(outcome.failure, not_connected);
    EXPECT_EQ(thinking_, c.thinking);
    EXPECT_EQ(fakes_->requests("proxy").size(), c.thinking.empty() ? 0u : 1u);
  }
}

// SetUp has removed the key and no proxy is given, so there is no model to ask. "Thinking..." is
// still announced, but "Opening browser..." is not, unlike a hand-over chosen by the model.
TEST_F(TaskOrchestratorTest, WithoutProxyOrKeyTheBrowserTakesTheTask) {
  const Outcome outcome = run(std::nullopt, "What is 2+2?");
  EXPECT_EQ(outcome.failure, not_connected);
  EXPECT_EQ(thinking_, std::vector<std::string>{"Thinking..."});
  EXPECT_TRUE(fakes_->requests("anthropic").empty());
}

// The second loop, used when there is no proxy but a key is set: it talks to the Anthropic
// Messages API directly, with its own message and tool shapes.
TEST_F(TaskOrchestratorTest, DirectLoopCalculatesThenAnswers) {
  environment_.set("ANTHROPIC_API_KEY", "sk-test-direct");
  fakes_->script("anthropic",
                 Reply::json({{"content",
                               {{{"type", "text"}, {"text", "Let me compute. "}},
                                {{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "calculate"},
                                 {"input", {{"expression", " 6*7 "}}}}}},
                              {"stop_reason", "tool_use"}}));
  fakes_->script("anthropic", Reply::json({{"content",
                                            {{{"type", "text"}, {"text", "  The answer "}},
                                             {{"type", "thinking"}, {"thinking", "ignored"}},
                                             {{"type", "text"}, {"text", "is 42.  "}}}},
                                           {"stop_reason", "end_turn"}}));
  const Outcome outcome = run(std::nullopt, "What is 6 times 7?");
  ASSERT_TRUE(outcome.result) << outcome.failure;
  // The text blocks are joined and the outer blanks trimmed: "  The answer " and "is 42.  " become
  // "The answer is 42.". The thinking block between them is left out.
  EXPECT_EQ(outcome.result->result.dump(), R"({"summary":"The answer is 42.","outcome":"success"})");
  EXPECT_EQ(thinking_, (std::vector<std::string>{"Thinking...", "Calculating..."}));

  const auto sent = fakes_->requests("anthropic");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/v1/messages");
  EXPECT_EQ(sent[0].header("x-api-key"), "sk-test-direct");
  EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");
  const json first = sent[0].json();
  EXPECT_EQ(first["system"], std::string(router_prompt()));
  EXPECT_EQ(first["max_tokens"], 2000);
  EXPECT_EQ(first["tools"], json::parse(anthropic_tools().dump()));
  // The system prompt travels in its own field here, so the first request holds just the user
  // message and the second holds three, not four as in the proxy loop.
  ASSERT_EQ(first["messages"].size(), 1u);
  const json second = sent[1].json()["messages"];
  ASSERT_EQ(second.size(), 3u);
  // The assistant's content goes back unchanged, including the blank after "compute." and those
  // around 6*7, although the calculation copes with them.
  EXPECT_EQ(second[1], json::parse(R"({"role":"assistant","content":[{"type":"text","text":"Let me compute. "},)"
                                   R"({"type":"tool_use","id":"toolu_1","name":"calculate","input":{"expression":" 6*7 "}}]})"));
  // A tool result is sent as a user message and tied to its call by the id toolu_1. A product of
  // whole numbers stays whole: "42", not "42.0".
  EXPECT_EQ(second[2], json::parse(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"42"}]})"));
}

// Keeps one orchestrator for two runs, which run() never does, so anything that a run leaves
// behind in it would show in the second.
TEST_F(TaskOrchestratorTest, OneOrchestratorServesRunAfterRun) {
  ChromeManager chrome_manager([] { return std::nullopt; });
  AgentRunner runner(chrome_manager, proxy_url());
  TaskOrchestrator orchestrator(runner, proxy_url());
  auto on_step = [](const StepRecord&) -> net::awaitable<void> { co_return; };
  auto on_thinking = [](std::string) -> net::awaitable<void> { co_return; };
  // The fakes are not reset between the runs. Each run must use up its two proxy replies, or the
  // next run would start with a leftover one and give the wrong answer.
  for (const std::string answer : {"First.", "Second."}) {
    SCOPED_TRACE(answer);
    // Each run uses every tool that answers without the browser.
    fakes_->script("proxy", Reply::json(proxy_tool_calls({{"web_search", R"({"query":"q"})"},
                                                          {"calculate", R"({"expression":"1+1"})"},
                                                          {"no_such_tool", "{}"}})));
    fakes_->script("duckduckgo", {.body = "<html></html>"});
    fakes_->script("proxy", Reply::json(proxy_answer(answer)));
    const RunResult result =
        qm::testing::run_loop(context_, orchestrator.run("task", on_step, on_thinking, nullptr, false, false));
    EXPECT_EQ(result.result["summary"], answer);
  }
}

// A plain TEST without the fixture, since these functions return fixed texts and need neither the
// fake process nor an environment.
TEST(TaskOrchestratorTexts, PromptAndTools) {
  const std::string prompt(router_prompt());
  EXPECT_TRUE(prompt.starts_with("You are a task router and execution agent.\nYou can either:\n"));
  EXPECT_TRUE(prompt.ends_with("Do not answer from memory when browser verification is likely needed."));
  EXPECT_NE(prompt.find("\n\nDefault behavior: prefer use_browser for most real tasks.\n\n"), std::string::npos);
  // Compared as text, so the member order and wording of the definition count, as does the
  // position of "calculate" as second in the list.
  EXPECT_EQ(proxy_tools()[1].dump(),
            R"({"type":"function","function":{"name":"calculate","description":"Evaluate arithmetic expressions safely",)"
            R"("parameters":{"type":"object","properties":{"expression":{"type":"string"}},"required":["expression"],)"
            R"("additionalProperties":false}}})");
  EXPECT_EQ(anthropic_tools()[2]["name"], "use_browser");
  EXPECT_TRUE(std::string(forced_browser_prefix()).ends_with("verified the result.\n"));
}

}  // namespace
}  // namespace taskling
