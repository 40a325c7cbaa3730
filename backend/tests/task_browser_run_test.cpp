// Browser runs end to end: a client on "/ws" of a real taskling process attached to a real
// headless Chromium (the user's browser, with a tab of the user's own open), the model scripted
// in the fake services. The agent logs in on a test page after asking the user for credentials.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "qm/browser_agent/cdp/connection.hpp"
#include "qm/fakes/fake_services_client.hpp"
#include "qm/testing/headless_chromium.hpp"
#include "qm/testing/page_server.hpp"
#include "qm/testing/raw_http.hpp"
#include "qm/testing/run_loop.hpp"
#include "qm/testing/temp_dir.hpp"
#include "task_socket_client.hpp"
#include "taskling_fixture.hpp"
#include "token_factory.hpp"

namespace taskling::testing {
namespace {

namespace net = qm::net;
namespace cdp = qm::browser_agent::cdp;
using nlohmann::json;
using qm::fakes::Reply;
using qm::testing::Stream;
using namespace std::chrono_literals;

constexpr std::string_view secret = "browser-run-test-secret";
constexpr std::string_view password = "correct horse";

enum class ModelPath { proxy, direct, none };

// One agent step as the model writes it.
json agent_step(std::string_view next_goal, const json& actions) {
  return {{"thinking", "Working on: " + std::string(next_goal)},
          {"evaluation_previous_goal", "Fine so far"},
          {"memory", ""},
          {"next_goal", next_goal},
          {"action", actions}};
}

// The user's browser, seen from the test over its own DevTools connection.
class UsersBrowser {
 public:
  explicit UsersBrowser(const std::filesystem::path& user_data_dir, const std::string& own_tab_url)
      : chromium_({.user_data_dir = user_data_dir, .urls = {own_tab_url}}) {
    connection_ = run(cdp::Connection::open(chromium_.base_url()));
  }

  // Page targets as "id url".
  std::vector<std::pair<std::string, std::string>> tabs() {
    std::vector<std::pair<std::string, std::string>> pages;
    const cdp::Json targets = run(connection_->send("Target.getTargets"));
    for (const cdp::Json& target : targets.at("targetInfos")) {
      if (target.at("type") == "page") pages.emplace_back(target.at("targetId"), target.at("url"));
    }
    return pages;
  }
  // The user brings the window back after a run minimised it.
  void restore_window(const std::string& target_id) {
    cdp::Json params = {{"targetId", target_id}};
    const cdp::Json window = run(connection_->send("Browser.getWindowForTarget", std::move(params)));
    cdp::Json bounds = {{"windowId", window.at("windowId")}, {"bounds", {{"windowState", "normal"}}}};
    run(connection_->send("Browser.setWindowBounds", std::move(bounds)));
  }
  // "normal", "minimized", ... of the window that holds the tab.
  std::string window_state(const std::string& target_id) {
    cdp::Json params = {{"targetId", target_id}};
    const cdp::Json window = run(connection_->send("Browser.getWindowForTarget", std::move(params)));
    return window.at("bounds").value("windowState", std::string());
  }
  // Runs an expression in a tab and returns its value.
  cdp::Json evaluate(const std::string& target_id, const std::string& expression) {
    return run([&]() -> net::awaitable<cdp::Json> {
      cdp::Json attach = {{"targetId", target_id}, {"flatten", true}};
      const cdp::Json attached = co_await connection_->send("Target.attachToTarget", std::move(attach));
      const std::string session = attached.at("sessionId");
      cdp::Json params = {{"expression", expression}, {"returnByValue", true}};
      const cdp::Json reply = co_await connection_->send("Runtime.evaluate", std::move(params), session);
      cdp::Json detach = {{"sessionId", session}};
      co_await connection_->send("Target.detachFromTarget", std::move(detach));
      co_return reply.at("result").value("value", cdp::Json());
    }());
  }

 private:
  template <class T>
  T run(net::awaitable<T> task) {
    return qm::testing::run_loop(context_, std::move(task));
  }

  qm::testing::HeadlessChromium chromium_;
  net::asio::io_context context_;
  std::shared_ptr<cdp::Connection> connection_;
};

class BrowserRunTest : public ::testing::TestWithParam<ModelPath> {
 protected:
  BrowserRunTest() : users_browser_(config_home_.path() / "chromium", pages_.url("target.html")) {
    own_tab_ = users_browser_.tabs().at(0).first;
    // The page must have loaded before anything is kept in it.
    const bool loaded = qm::testing::run_loop(context_, qm::testing::wait_until([&] {
      return users_browser_.evaluate(own_tab_, "document.readyState === 'complete' && location.href") ==
             pages_.url("target.html");
    }));
    if (!loaded) throw std::runtime_error("the user's tab never loaded target.html");
    start_visibility_log();
    std::map<std::string, std::string> environment = {{"SUPABASE_JWT_SECRET", std::string(secret)},
                                                      {"XDG_CONFIG_HOME", config_home_.path().string()},
                                                      {"TAVILY_API_KEY", ""}};
    if (GetParam() == ModelPath::none) {
      environment["ANTHROPIC_API_KEY"] = "";
    } else if (GetParam() == ModelPath::proxy) {
      environment["RAILWAY_PROXY_URL"] = fakes_.base_url();
      environment["ANTHROPIC_API_KEY"] = "";
    } else {
      environment["ANTHROPIC_API_KEY"] = "sk-test-direct-key";
      environment["ANTHROPIC_BASE_URL"] = fakes_.base_url();
    }
    taskling_ = Taskling::start_ready({{}, environment});
    const auto connected = qm::testing::http_request(
        taskling_->port(), "POST", "/chrome/connect",
        {"Authorization: Bearer " + valid_token(secret), "Content-Type: application/json"}, R"({"mode":"attach"})");
    if (!connected || connected->status != 200) {
      throw std::runtime_error("taskling did not attach to the test browser: " +
                               (connected ? connected->body : std::string("no answer")) + "\n" +
                               taskling_->process().transcript());
    }
    tabs_before_ = users_browser_.tabs();
  }

  // A failure is read from what taskling logged.
  void TearDown() override {
    if (HasFailure() && taskling_) taskling_->process().wait_for_line(Stream::err, "\x01", 500ms);
    if (HasFailure() && taskling_) std::fprintf(stderr, "taskling's output:\n%s", taskling_->process().transcript().c_str());
  }

  // Queues the model's next answer: a tool call of the router, or an agent step.
  void script_tool_call(std::string_view name, const json& arguments) {
    if (GetParam() == ModelPath::proxy) {
      fakes_.script("proxy", Reply::json({{"choices",
                                           {{{"message",
                                              {{"role", "assistant"},
                                               {"content", nullptr},
                                               {"tool_calls",
                                                {{{"id", "call_1"},
                                                  {"type", "function"},
                                                  {"function", {{"name", name}, {"arguments", arguments.dump()}}}}}}}},
                                             {"finish_reason", "tool_calls"}}}}}));
    } else {
      fakes_.script("anthropic",
                    Reply::json({{"content", {{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", name}, {"input", arguments}}}},
                                 {"stop_reason", "tool_use"}}));
    }
  }
  // `held`: the model takes this long to answer.
  void script_step(const json& step, std::chrono::milliseconds held = 0ms) {
    Reply reply =
        GetParam() == ModelPath::proxy
            ? Reply::json({{"choices", {{{"message", {{"role", "assistant"}, {"content", step.dump()}}}, {"finish_reason", "stop"}}}},
                           {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}})
            : Reply::json({{"content", {{{"type", "text"}, {"text", step.dump()}}}},
                           {"stop_reason", "end_turn"},
                           {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}});
    reply.delay = held;
    fakes_.script(model_service(), reply);
  }
  [[nodiscard]] std::string_view model_service() const {
    return GetParam() == ModelPath::proxy ? "proxy" : "anthropic";
  }
  // Bodies of the model requests so far, as text.
  std::vector<std::string> model_requests() {
    std::vector<std::string> bodies;
    for (const auto& request : fakes_.requests(model_service())) bodies.push_back(request.body);
    return bodies;
  }
  // Waits until the model has been asked `count` times in all; false when it never is.
  [[nodiscard]] bool model_asked(std::size_t count) {
    return qm::testing::run_loop(context_, qm::testing::wait_until([&] { return model_requests().size() >= count; }));
  }

  TaskSocketClient connect() { return TaskSocketClient(taskling_->port(), "/ws?token=" + valid_token(secret)); }

  // Frames up to and including the run's "done" or "error". `limit` for each frame only keeps a
  // broken run from holding the test up.
  std::vector<json> frames_until_end(TaskSocketClient& client, std::chrono::seconds limit = 60s) {
    std::vector<json> frames;
    while (true) {
      frames.push_back(client.frame(limit));
      if (frames.back()["type"] == "done" || frames.back()["type"] == "error") return frames;
    }
  }

  // Every change of the user's tab's visibility from now on: bringing the agent's tab to the front
  // would hide it; minimising the window at the end of a run hides it once.
  void start_visibility_log() {
    users_browser_.evaluate(own_tab_, R"(window.visibilityLog = [document.visibilityState];
        if (!window.visibilityFollowed) {
          window.visibilityFollowed = true;
          document.addEventListener('visibilitychange', () => window.visibilityLog.push(document.visibilityState));
        })");
  }

  // The user's tab was never hidden while the agent worked.
  void expect_users_tab_still_in_front() {
    EXPECT_EQ(users_browser_.evaluate(own_tab_, "window.visibilityLog"), json::array({"visible"}));
  }

  // After a run the browser is as the user left it: the agent's tab is gone and the user's tab
  // shows what it showed. It was hidden once, when the run minimised the window, and never behind
  // the agent's tab (which would have hidden and shown it again before).
  void expect_users_browser_untouched() {
    std::vector<std::pair<std::string, std::string>> tabs;
    EXPECT_TRUE(qm::testing::run_loop(context_, qm::testing::wait_until([&] {
      tabs = users_browser_.tabs();
      return tabs == tabs_before_;
    }))) << ::testing::PrintToString(tabs);
    EXPECT_EQ(users_browser_.evaluate(own_tab_, "location.href"), pages_.url("target.html"));
    EXPECT_EQ(users_browser_.evaluate(own_tab_, "window.visibilityLog"), json::array({"visible", "hidden"}));
    EXPECT_EQ(users_browser_.window_state(own_tab_), "minimized");
  }

  // The user brings the window back after a run minimised it, and the visibility log starts over.
  void restore_users_window() {
    users_browser_.restore_window(own_tab_);
    ASSERT_TRUE(qm::testing::run_loop(context_, qm::testing::wait_until([&] {
      return users_browser_.evaluate(own_tab_, "document.visibilityState") == "visible";
    })));
    start_visibility_log();
  }

  // The runner is idle again: the connection takes the next task, which runs to its end.
  void expect_next_run_accepted(TaskSocketClient& client) {
    restore_users_window();
    script_step(agent_step("Finish", json::array({{{"done", {{"text", "Done now"}}}}})));
    client.send({{"type", "run_task"}, {"task", "Finish"}, {"force_browser", true}});
    EXPECT_EQ(frames_until_end(client).back()["result"]["summary"], "Done now");
    expect_users_browser_untouched();
  }

  qm::testing::PageServer pages_;
  qm::testing::TempDir config_home_;
  qm::fakes::FakeServicesProcess fakes_;
  UsersBrowser users_browser_;
  std::unique_ptr<Taskling> taskling_;
  std::string own_tab_;
  std::vector<std::pair<std::string, std::string>> tabs_before_;
  net::asio::io_context context_;
};

TEST_P(BrowserRunTest, TheAgentAsksForCredentialsLogsInAndFinishes) {
  const std::string login_url = pages_.url("login.html");
  script_tool_call("use_browser", {{"task", "Log in to " + login_url + " and report the greeting"}});
  script_step(agent_step("Open the login page", json::array({{{"go_to_url", {{"url", login_url}}}}})));
  script_step(agent_step("Ask for credentials",
                         json::array({{{"ask_human", {{"question", "Please give me your email and password to log in"}}}}})));
  script_step(agent_step("Sign in", json::array({{{"input_text", {{"index", 1}, {"text", "ada@example.test"}}}},
                                                 {{"input_text", {{"index", 2}, {"text", password}}}},
                                                 {{"click_element", {{"index", 3}}}}})));
  script_step(agent_step("Report", json::array({{{"done", {{"text", "Logged in. The page says: Welcome, Ada"},
                                                           {"success", true}}}}})));

  TaskSocketClient client = connect();
  client.send({{"type", "run_task"}, {"task", "What does my mail account greet me with?"}});
  EXPECT_EQ(client.frame(), json({{"type", "thinking"}, {"text", "Thinking..."}}));
  EXPECT_EQ(client.frame(), json({{"type", "thinking"}, {"text", "Opening browser..."}}));

  const json first = client.frame();
  EXPECT_EQ(first["type"], "step");
  EXPECT_EQ(first["step_number"], 1);
  EXPECT_EQ(first["action"], "Navigate to " + login_url);
  EXPECT_EQ(first["thought"]["next_goal"], "Open the login page");
  EXPECT_EQ(first["thought"]["memory"], nullptr);
  EXPECT_TRUE(first["screenshot_b64"].get<std::string>().starts_with("iVBORw0KGgo")) << "a PNG screenshot";

  const json question = client.frame();
  EXPECT_EQ(question, json::parse(R"({"type":"input_needed","kind":"human_gate",
      "question":"Please give me your email and password to log in","url":")" + login_url + R"(",
      "options":[{"id":"manual_done","label":"Take over"},{"id":"secure_input","label":"Add credentials here"}],
      "fields":[{"id":"email","label":"Email","type":"text","secret":false},
                {"id":"password","label":"Password","type":"password","secret":true}]})"));
  expect_users_tab_still_in_front();
  client.send({{"type", "input_response"},
               {"response", {{"mode", "secure_input"}, {"data", {{"email", "ada@example.test"}, {"password", password}}}}}});

  std::vector<json> frames = frames_until_end(client);
  const json done = frames.back();
  frames.pop_back();
  ASSERT_EQ(done["type"], "done") << done;
  ASSERT_EQ(frames.size(), 3u) << ::testing::PrintToString(frames);
  EXPECT_EQ(frames[0]["action"], "Ask human");
  EXPECT_EQ(frames[1]["step_number"], 5) << "three actions in one step";
  EXPECT_EQ(frames[1]["action"], "Click element 3");
  EXPECT_EQ(frames[2]["action"], "Done \u2014 Logged in. The page says: Welcome, Ada");
  EXPECT_EQ(done["result"], json({{"summary", "Logged in. The page says: Welcome, Ada"}, {"outcome", "success"}}));
  EXPECT_EQ(done["completed"], true);
  ASSERT_EQ(done["steps"].size(), 4u);
  json first_step = first;
  first_step.erase("type");
  EXPECT_EQ(done["steps"][0], first_step) << "done carries every step as it was sent";

  const std::vector<std::string> requests = model_requests();
  ASSERT_EQ(requests.size(), 5u) << "the router's call and four agent steps; a short answer needs no formatting";
  EXPECT_EQ(requests[2].find("ada@example.test"), std::string::npos);
  EXPECT_NE(requests[3].find(R"(The user provided secure one-time input for this step: {\"email\":\"ada@example.test\",)"
                             R"(\"password\":\"correct horse\"}. Use immediately and do not repeat in later steps.)"),
            std::string::npos)
      << "the credentials reach the agent's next step, in full";
  EXPECT_NE(requests[4].find("Welcome, Ada"), std::string::npos) << "the agent saw the page after logging in";
  if (GetParam() == ModelPath::direct) {
    EXPECT_EQ(fakes_.requests("anthropic")[1].header("x-api-key"), "sk-test-direct-key");
  }
  client.close();
  ASSERT_TRUE(taskling_->process().wait_for_line(Stream::err, "WebSocket client disconnected", 30s))
      << "every line of the run has been read";
  EXPECT_FALSE(taskling_->process().any_line_contains(Stream::err, password)) << "typed secrets never reach the log";
  EXPECT_FALSE(taskling_->process().any_line_contains(Stream::err, "sk-test-direct-key"));
  expect_users_browser_untouched();
}

TEST_P(BrowserRunTest, InstructionsSentBeforeTheFirstStepReachIt) {
  script_step(agent_step("Finish", json::array({{{"done", {{"text", "Nothing to do"}}}}})));
  TaskSocketClient client = connect();
  client.send({{"type", "add_instruction"}, {"text", "Also look in the spam folder"}});
  client.send({{"type", "run_task"}, {"task", "Check my mail"}, {"force_browser", true}});
  client.send({{"type", "add_instruction"}, {"text", "And reply to Bob"}});
  const std::vector<json> frames = frames_until_end(client);
  EXPECT_EQ(frames.back()["type"], "done") << frames.back();
  const std::vector<std::string> requests = model_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("Also look in the spam folder"), std::string::npos);
  EXPECT_NE(requests[0].find("And reply to Bob"), std::string::npos);
  EXPECT_NE(requests[0].find("IMPORTANT \u2014 Forced browser mode:"), std::string::npos);
  EXPECT_NE(requests[0].find("Start by navigating to a relevant website"), std::string::npos);
  expect_users_browser_untouched();
}

TEST_P(BrowserRunTest, KillWhileTheAgentWaitsForTheUserEndsTheRunNotCompleted) {
  script_step(agent_step("Ask", json::array({{{"ask_human", {{"question", "[APPROVAL] Send the e-mail to Bob"}}}}})));
  TaskSocketClient client = connect();
  // An answer without a question is dropped: the agent's question below still waits for its own.
  client.send({{"type", "input_response"}, {"response", {{"mode", "approve"}}}});
  client.send({{"type", "run_task"}, {"task", "Send the e-mail"}, {"force_browser", 1}, {"require_approval", "yes"}});
  const json question = client.frame();
  EXPECT_EQ(question["kind"], "approval");
  EXPECT_EQ(question["action_summary"], "Send the e-mail to Bob");
  expect_users_tab_still_in_front();
  client.send({{"type", "kill"}});
  EXPECT_EQ(client.frame(), json({{"type", "killed"}})) << "the question was still waiting, so no step came first";
  const std::vector<json> frames = frames_until_end(client);
  const json& done = frames.back();
  ASSERT_EQ(done["type"], "done") << done;
  EXPECT_EQ(done["completed"], false);
  EXPECT_EQ(done["result"], json({{"summary", "Task did not complete"}, {"outcome", "failed"}}));
  EXPECT_NE(model_requests().at(0).find("IMPORTANT \u2014 Approval mode:"), std::string::npos);
  expect_users_browser_untouched();
}

TEST_P(BrowserRunTest, DisconnectingDuringARunStillCleansUp) {
  const std::string login_url = pages_.url("login.html");
  script_step(agent_step("Open", json::array({{{"go_to_url", {{"url", login_url}}}}})));
  script_step(agent_step("Ask", json::array({{{"ask_human", {{"question", "Which account?"}}}}})));
  {
    TaskSocketClient client = connect();
    client.send({{"type", "run_task"}, {"task", "Log in"}, {"force_browser", true}});
    EXPECT_EQ(client.frame()["type"], "step");
    EXPECT_EQ(client.frame()["kind"], "generic");
    // The agent's tab is open and marked while it works.
    const auto tabs = users_browser_.tabs();
    ASSERT_EQ(tabs.size(), tabs_before_.size() + 1);
    const std::string agent_tab = tabs.back().first == own_tab_ ? tabs.front().first : tabs.back().first;
    EXPECT_EQ(users_browser_.evaluate(agent_tab, "document.title"), "\u25B6 Quillomark \u00B7 Sign in");
    EXPECT_EQ(users_browser_.evaluate(agent_tab, "!!document.getElementById('quillomark-border')"), true);
    expect_users_tab_still_in_front();
    client.close();
  }
  EXPECT_TRUE(taskling_->process().wait_for_line(Stream::err, "WebSocket client disconnected", 30s));
  expect_users_browser_untouched();

  // The runner is idle again and the tab switching is the session's own: a new run works.
  TaskSocketClient client = connect();
  expect_next_run_accepted(client);
}

// The model holds its answer far longer than any test waits for a frame: only a run that stops
// the call in flight ends in time.
constexpr auto held_answer = 60s;
constexpr auto prompt_end = 20s;

TEST_P(BrowserRunTest, KillEndsTheRunAtOnceWhateverModelCallIsInFlight) {
  const std::string long_answer = "Found three flights to Lisbon on Friday; the cheapest leaves at 07:10 and costs 89 EUR.";
  struct Case {
    std::string label;
    std::function<void()> script;  // leaves the run waiting on the model's held answer
    std::size_t requests;          // model requests by then
    json result;
    bool completed;
    std::size_t steps;
  };
  const std::vector<Case> cases = {
      {"the agent's call for its first step",
       [&] { script_step(agent_step("Think", json::array({{{"wait", {{"seconds", 0}}}}})), held_answer); }, 1,
       {{"summary", "Task did not complete"}, {"outcome", "failed"}}, false, 0},
      {"the call that formats the agent's long answer",
       [&] {
         script_step(agent_step("Report", json::array({{{"done", {{"text", long_answer}, {"success", true}}}}})));
         script_step(json::object(), held_answer);
       },
       2, {{"summary", long_answer}, {"outcome", "success"}}, true, 1},
  };
  TaskSocketClient client = connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t asked_before = model_requests().size();
    c.script();
    client.send({{"type", "run_task"}, {"task", "Find a flight"}, {"force_browser", true}});
    ASSERT_TRUE(model_asked(asked_before + c.requests));
    client.send({{"type", "kill"}});
    std::vector<json> frames = frames_until_end(client, prompt_end);
    const json done = frames.back();
    frames.pop_back();
    ASSERT_EQ(done["type"], "done") << done;
    EXPECT_EQ(done["completed"], c.completed);
    EXPECT_EQ(done["result"], c.result);
    EXPECT_EQ(done["steps"].size(), c.steps) << "a step cut short is no step";
    EXPECT_EQ(std::count(frames.begin(), frames.end(), json({{"type", "killed"}})), 1) << ::testing::PrintToString(frames);
    expect_users_browser_untouched();
    expect_next_run_accepted(client);
    restore_users_window();
  }
}

TEST_P(BrowserRunTest, DisconnectingDuringAModelCallEndsTheRunAtOnce) {
  script_step(agent_step("Think", json::array({{{"wait", {{"seconds", 0}}}}})), held_answer);
  {
    TaskSocketClient client = connect();
    client.send({{"type", "run_task"}, {"task", "Think hard"}, {"force_browser", true}});
    ASSERT_TRUE(model_asked(1));
    client.close();
  }
  // Its clean-up is the run's last act: once the agent's tab is gone the run has ended.
  expect_users_browser_untouched();
  TaskSocketClient client = connect();
  expect_next_run_accepted(client);
}

TEST_P(BrowserRunTest, StoppingTheServiceMidRunCleansUpBeforeItEnds) {
  const std::string login_url = pages_.url("login.html");
  script_step(agent_step("Open", json::array({{{"go_to_url", {{"url", login_url}}}}})));
  script_step(agent_step("Think", json::array({{{"wait", {{"seconds", 0}}}}})), held_answer);
  TaskSocketClient client = connect();
  client.send({{"type", "run_task"}, {"task", "Log in"}, {"force_browser", true}});
  EXPECT_EQ(client.frame()["type"], "step");
  ASSERT_TRUE(model_asked(2));
  ASSERT_EQ(users_browser_.tabs().size(), tabs_before_.size() + 1) << "the agent's marked tab is open";

  taskling_->process().send_signal(SIGTERM);
  const auto ended = taskling_->process().wait_for_exit(prompt_end);
  ASSERT_TRUE(ended.has_value()) << "the service waited for the model's answer";
  EXPECT_TRUE(ended->exited && ended->code == 0) << taskling_->process().transcript();
  // Nobody but the service can have closed the agent's tab and minimised the window.
  expect_users_browser_untouched();
}

// Neither a proxy nor an API key: the task goes to the browser, whose run cannot build a model.
class BrowserRunWithoutModelTest : public BrowserRunTest {};

TEST_P(BrowserRunWithoutModelTest, TheRunFailsForTheUserAndLeavesTheBrowserAsItWas) {
  TaskSocketClient client = connect();
  client.send({{"type", "run_task"}, {"task", "Check my mail"}});
  EXPECT_EQ(client.frame(), json({{"type", "thinking"}, {"text", "Thinking..."}}));
  EXPECT_EQ(client.frame(),
            json({{"type", "error"},
                  {"message", "No LLM access configured. Set RAILWAY_PROXY_URL or ANTHROPIC_API_KEY in your .env file."}}));
  // The agent's tab was opened and closed again, and the tab switching is the session's own:
  // the runner is idle and a second attempt fails the same way instead of "already running".
  expect_users_browser_untouched();
  client.send({{"type", "run_task"}, {"task", "Check my mail"}, {"force_browser", true}});
  EXPECT_EQ(client.frame()["message"],
            "No LLM access configured. Set RAILWAY_PROXY_URL or ANTHROPIC_API_KEY in your .env file.");
}

INSTANTIATE_TEST_SUITE_P(NoModel, BrowserRunWithoutModelTest, ::testing::Values(ModelPath::none),
                         [](const ::testing::TestParamInfo<ModelPath>&) { return std::string("None"); });

INSTANTIATE_TEST_SUITE_P(ModelPaths, BrowserRunTest, ::testing::Values(ModelPath::proxy, ModelPath::direct),
                         [](const ::testing::TestParamInfo<ModelPath>& info) {
                           return info.param == ModelPath::proxy ? std::string("Proxy") : std::string("Direct");
                         });

}  // namespace
}  // namespace taskling::testing
