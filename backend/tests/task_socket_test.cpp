// The task socket's protocol against a real taskling process: refusals, every error text, kill,
// answers without a question, one run at a time, and runs answered without the browser through the
// fake model proxy and search service.

#include <gtest/gtest.h>

#include "qm/fakes/fake_services_client.hpp"
#include "qm/testing/raw_http.hpp"
#include "task_socket_client.hpp"
#include "taskling_fixture.hpp"
#include "token_factory.hpp"

namespace taskling::testing {
namespace {

using nlohmann::json;
using qm::fakes::Reply;
using qm::testing::Stream;
using namespace std::chrono_literals;

// Given to the server at its start and used to sign the tokens in connect(); the two must match or
// the connections are refused.
constexpr std::string_view secret = "task-socket-test-secret";

// A reply without tool calls, which ends a run with this content as its summary.
json proxy_answer(std::string_view content) {
  return {{"choices", {{{"message", {{"role", "assistant"}, {"content", content}}}, {"finish_reason", "stop"}}}}};
}

// A reply with exactly one tool call. The arguments are dumped because the chat completion format
// carries them as JSON text inside a string.
json proxy_tool_call(std::string_view name, const json& arguments) {
  return {{"choices",
           {{{"message",
              {{"role", "assistant"},
               {"content", nullptr},
               {"tool_calls",
                {{{"id", "call_1"}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments.dump()}}}}}}}},
             {"finish_reason", "tool_calls"}}}}};
}

// Compared with the whole received frame, so an extra or missing member fails the test as well as
// a different message.
json error_frame(std::string_view message) { return {{"type", "error"}, {"message", message}}; }

// One taskling process and one fake services process serve the whole suite. Tests are kept apart
// by opening their own connections and by the reset of the fakes before each of them; the taskling
// process itself is not restarted.
class TaskSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fakes must start first, because their base URL goes into the environment taskling is
    // started with.
    fakes_ = new qm::fakes::FakeServicesProcess();
    // release() hands the started process over to the raw static pointer, so TearDownTestSuite has
    // to delete it.
    taskling_ = Taskling::start_ready({{},
                                       {{"SUPABASE_JWT_SECRET", std::string(secret)},
                                        {"RAILWAY_PROXY_URL", fakes_->base_url()},
                                        {"DUCKDUCKGO_BASE_URL", fakes_->base_url()},
                                        {"TAVILY_API_KEY", ""},
                                        {"ANTHROPIC_API_KEY", ""}}})
                    .release();
  }
  static void TearDownTestSuite() {
    // Stopped in the reverse order of the start, so taskling does not outlive the services it
    // calls.
    delete taskling_;
    taskling_ = nullptr;
    delete fakes_;
    fakes_ = nullptr;
  }
  void SetUp() override { fakes_->reset(); }

  // Returned without a copy or move, which the client could not do since it holds an io_context;
  // the caller's variable is constructed in place.
  static TaskSocketClient connect() { return TaskSocketClient(taskling_->port(), "/ws?token=" + valid_token(secret)); }
  // Waits up to 20 seconds because the line comes from another process and may arrive after the
  // frame the test has just read.
  static bool logged(std::string_view text) {
    return taskling_->process().wait_for_line(Stream::err, text, 20s).has_value();
  }

  static qm::fakes::FakeServicesProcess* fakes_;
  static Taskling* taskling_;
};

qm::fakes::FakeServicesProcess* TaskSocketTest::fakes_ = nullptr;
Taskling* TaskSocketTest::taskling_ = nullptr;

// The WebSocket handshake itself succeeds and the refusal comes as a close, so the client can read
// the code and the reason. 4001 lies in the range from 4000 to 4999 that the protocol leaves to
// applications.
TEST_F(TaskSocketTest, ConnectionsWithoutAValidTokenAreClosedWith4001) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no token", "/ws"},
      {"empty token", "/ws?token="},
      {"bad token", "/ws?token=not.a.token"},
      {"token of another key", "/ws?token=" + valid_token("another-secret")},
  };
  for (const auto& [label, target] : cases) {
    SCOPED_TRACE(label);
    TaskSocketClient client(taskling_->port(), target);
    // An empty result means the server has closed the socket; a frame sent before the close would
    // be returned here instead.
    EXPECT_EQ(client.next_frame(), std::nullopt) << "nothing is sent before the close";
    // Must hold before the two checks below read the optional.
    ASSERT_TRUE(client.close_reason());
    EXPECT_EQ(client.close_reason()->code, 4001);
    EXPECT_EQ(client.close_reason()->reason, "Unauthorized");
  }
}

// Reads the served OpenAPI document. at() is used throughout because it throws on a missing member
// and so fails the test, while operator[] on a const value must not be given an absent key.
TEST_F(TaskSocketTest, TheDescriptionNamesTheSocketItsTokenAndItsFrames) {
  const auto reply = qm::testing::http_request(taskling_->port(), "GET", "/openapi.json", {}, "");
  ASSERT_TRUE(reply);
  const json document = json::parse(reply->body);
  const json& socket = document.at("paths").at("/ws").at("get");
  EXPECT_EQ(socket.at("parameters").at(0).at("name"), "token");
  EXPECT_EQ(socket.at("parameters").at(0).at("in"), "query");
  // In OpenAPI an empty security list on an operation lifts any requirement set for the whole
  // document.
  EXPECT_EQ(socket.at("security"), json::array()) << "the socket checks its token itself, not as a bearer header";
  EXPECT_FALSE(socket.at("responses").contains("401")) << "a refused socket is closed with 4001, never answered 401";
  const json& schemas = document.at("components").at("schemas");
  // Only the presence of these names is checked, not their schemas.
  for (const char* frame : {"RunTaskMessage", "AddInstructionMessage", "InputResponseMessage", "KillMessage", "StepFrame",
                            "ThinkingFrame", "InputNeededFrame", "DoneFrame", "KilledFrame", "ErrorFrame"}) {
    EXPECT_TRUE(schemas.contains(frame)) << frame;
  }
}

TEST_F(TaskSocketTest, EveryProtocolErrorLeavesTheConnectionUsable) {
  TaskSocketClient client = connect();
  // Nested far deeper than any frame the interface sends: copying or printing such a value
  // recurses once per level and overflows the stack.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The deep values are well-formed JSON and are still refused with the same words as broken text,
  // whether they stand in "type" or in "response". An unknown type is shown as text: ping without
  // its quotes, 7 as a number, and null both for an object without a type and for an array.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":)" + deep + "}", "Invalid JSON"},
      {R"({"type":"input_response","response":)" + deep + "}", "Invalid JSON"},
      {"{not json", "Invalid JSON"},
      {"", "Invalid JSON"},
      {R"({"type":"run_task"})", "Missing 'task' field"},
      {R"({"type":"run_task","task":""})", "Missing 'task' field"},
      {R"({"type":"run_task","task":null})", "Missing 'task' field"},
      {R"({"type":"ping"})", "Unknown message type: ping"},
      {R"({"task":"no type"})", "Unknown message type: null"},
      {R"([1, 2])", "Unknown message type: null"},
      {R"({"type":7})", "Unknown message type: 7"},
  };
  // All cases share one connection and each must yield exactly one frame; a second one would be
  // read as the answer to the next case.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    client.send_text(text);
    EXPECT_EQ(client.frame(), error_frame(message));
  }
  // A last regular message proves that the connection outlived all the errors. Kill is answered
  // with "killed" even though no task is running.
  client.send({{"type", "kill"}});
  EXPECT_EQ(client.frame(), json({{"type", "killed"}}));
}

TEST_F(TaskSocketTest, KillWithoutARunAndAnswersWithoutAQuestionChangeNothing) {
  TaskSocketClient client = connect();
  // No reply to any of these: the kill's "killed" must be the very next frame.
  client.send({{"type", "input_response"}, {"response", {{"mode", "secure_input"}, {"value", "S3cr3t-Value-42"}}}});
  // An answer with no "response" member at all is ignored just like one that nobody asked for.
  client.send({{"type", "input_response"}});
  client.send({{"type", "add_instruction"}, {"text", ""}});
  client.send({{"type", "add_instruction"}, {"text", nullptr}});
  client.send({{"type", "kill"}});
  EXPECT_EQ(client.frame(), json({{"type", "killed"}}));
  EXPECT_TRUE(logged("WARNING: No agent running to cancel"));
  // Checked after the kill's log line has been seen. The kill was sent later than the answer on
  // the same socket, so the answer's value has had its chance to reach the log.
  EXPECT_FALSE(taskling_->process().any_line_contains(Stream::err, "S3cr3t-Value-42"));
}

// Follows one run through the socket: three model replies and one search become three thinking
// frames and a done frame, and then the same connection runs a second task.
TEST_F(TaskSocketTest, AnswerWithoutTheBrowserAfterSearchAndCalculation) {
  fakes_->script("proxy", Reply::json(proxy_tool_call("web_search", {{"query", "speed of light"}})));
  fakes_->script("duckduckgo", {.headers = {{"content-type", "text/html"}},
                                .body = R"(<a class="result__a" href="https://light.test/">Speed of light</a>)"
                                        R"(<a class="result__snippet">299,792,458 m/s</a>)"});
  fakes_->script("proxy", Reply::json(proxy_tool_call("calculate", {{"expression", "299792458 * 2"}})));
  fakes_->script("proxy", Reply::json(proxy_answer("Twice the speed of light is 599584916 m/s.")));

  TaskSocketClient client = connect();
  // The empty image list does not send the task to the browser.
  client.send({{"type", "run_task"}, {"task", "What is twice the speed of light?"}, {"images", json::array()}});
  EXPECT_EQ(client.frame(), json({{"type", "thinking"}, {"text", "Thinking..."}}));
  EXPECT_EQ(client.frame(), json({{"type", "thinking"}, {"text", "Searching web for: speed of light"}}));
  EXPECT_EQ(client.frame(), json({{"type", "thinking"}, {"text", "Calculating..."}}));
  // This read must come before last_text(), which returns the text of the frame read last. The
  // text is compared as well because the member order of "done" is part of the protocol and is
  // lost in parsed JSON.
  EXPECT_EQ(client.frame()["type"], "done");
  EXPECT_EQ(client.last_text(), R"({"type":"done","result":{"summary":"Twice the speed of light is 599584916 m/s.",)"
                         R"("outcome":"success"},"steps":[],"completed":true})");
  const auto sent = fakes_->requests("proxy");
  ASSERT_EQ(sent.size(), 3u);
  // The newest message of the third request is the calculator's result: 299792458 * 2 = 599584916,
  // whole and without a decimal point.
  EXPECT_EQ(sent[2].json()["messages"].back()["content"], "599584916");

  // The same connection takes the next task once the first has ended.
  fakes_->script("proxy", Reply::json(proxy_answer("Second answer.")));
  client.send({{"type", "run_task"}, {"task", "And another?"}});
  const json thinking = client.frame();
  EXPECT_EQ(thinking["text"], "Thinking...") << thinking;
  const json second = client.frame();
  EXPECT_EQ(second["result"]["summary"], "Second answer.") << second;
}

TEST_F(TaskSocketTest, OneRunAtATimeAndKillEndsTheModelLoopAtOnce) {
  // Held far longer than the test waits for a frame: only a run that stops the call ends in time.
  fakes_->script("proxy", {.headers = {{"content-type", "application/json"}},
                           .body = proxy_answer("Too late.").dump(),
                           .delay = 60s});
  TaskSocketClient client = connect();
  client.send({{"type", "run_task"}, {"task", "first"}});
  EXPECT_EQ(client.frame()["text"], "Thinking...");
  // Sent while the first run waits for its held reply, so the refusal comes at once and the first
  // run goes on.
  client.send({{"type", "run_task"}, {"task", "second"}});
  EXPECT_EQ(client.frame(), error_frame("A task is already running"));
  // The wait needs an io_context of its own, since the client keeps its context private. Without
  // the wait the kill could arrive before the model call had begun, and the test would not show
  // that a call in progress is stopped.
  qm::net::asio::io_context context;
  ASSERT_TRUE(qm::testing::run_loop(context, qm::testing::wait_until([] { return !fakes_->requests("proxy").empty(); })))
      << "the model call is under way";
  client.send({{"type", "kill"}});
  // Two frames answer the kill, in this order: "killed", then the "done" of the ended run with
  // completed false. The limit of 20 seconds lies well below the 60 second delay of the reply, so
  // waiting for the model to answer would fail the test.
  EXPECT_EQ(client.frame(), json({{"type", "killed"}}));
  EXPECT_EQ(client.frame(20s), json::parse(R"({"type":"done","result":{"summary":"Task did not complete",)"
                                           R"("outcome":"failed"},"steps":[],"completed":false})"));
  // Counted before the next task is sent, which adds a request of its own.
  EXPECT_EQ(fakes_->requests("proxy").size(), 1u) << "the second task never started";

  // The connection takes the next task at once.
  fakes_->script("proxy", Reply::json(proxy_answer("Next answer.")));
  client.send({{"type", "run_task"}, {"task", "next"}});
  EXPECT_EQ(client.frame()["text"], "Thinking...");
  EXPECT_EQ(client.frame()["result"]["summary"], "Next answer.");
}

// Two kinds of failure on one connection: an unexpected one is reduced to "Task failed" and its
// details go to the log, while a message written for the user is passed on word for word.
TEST_F(TaskSocketTest, FailedRunsReportTheUserFacingMessageOrTaskFailed) {
  TaskSocketClient client = connect();
  fakes_->script("proxy", Reply::json({{"error", "upstream overloaded"}}, 503));
  client.send({{"type", "run_task"}, {"task", "anything"}});
  EXPECT_EQ(client.frame()["text"], "Thinking...");
  EXPECT_EQ(client.frame(), error_frame("Task failed"));
  EXPECT_TRUE(logged("ERROR: Task execution failed"));

  // The model hands the task to the browser, which is not connected: that message is the user's.
  fakes_->script("proxy", Reply::json(proxy_tool_call("use_browser", {{"task", "open my inbox"}})));
  client.send({{"type", "run_task"}, {"task", "Check my inbox"}});
  EXPECT_EQ(client.frame()["text"], "Thinking...");
  const json opening = client.frame();
  EXPECT_EQ(opening["text"], "Opening browser...") << opening;
  EXPECT_EQ(client.frame(), error_frame("Browser is not connected. Connect in Settings first."));

  // force_browser as a non-empty string counts as set: straight to the browser, no model.
  client.send({{"type", "run_task"}, {"task", "Check my inbox"}, {"force_browser", "yes"}});
  // This is the very next frame after the request, with no "Thinking..." before it, which shows
  // that the model loop was skipped.
  EXPECT_EQ(client.frame(), error_frame("Browser is not connected. Connect in Settings first."));
  // The failed call and the hand-over make two; the forced task adds none.
  EXPECT_EQ(fakes_->requests("proxy").size(), 2u);
}

TEST_F(TaskSocketTest, ClosingDuringAModelCallEndsTheConnectionQuietly) {
  // The reply is held back for a second so that the client closes while the run is still waiting
  // for it.
  fakes_->script("proxy", {.headers = {{"content-type", "application/json"}},
                           .body = proxy_answer("Nobody hears this.").dump(),
                           .delay = 1000ms});
  {
    TaskSocketClient client = connect();
    client.send({{"type", "run_task"}, {"task", "slow"}});
    EXPECT_EQ(client.frame()["text"], "Thinking...");
    // Closes right after the first thinking frame, in an inner scope, so the client is gone before
    // the log is checked.
    client.close();
  }
  EXPECT_TRUE(logged("WebSocket client disconnected"));
  // The service still serves new connections.
  TaskSocketClient next = connect();
  // A kill needs no running task to be answered, which makes it a simple sign that the service is
  // still alive.
  next.send({{"type", "kill"}});
  EXPECT_EQ(next.frame(), json({{"type", "killed"}}));
}

}  // namespace
}  // namespace taskling::testing
