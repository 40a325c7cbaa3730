/*
 * Puts the task socket on the router and describes its protocol in the API document. For each
 * connection the token is checked first; then an AgentSession takes over the socket and reads
 * frames until the client goes, while an entry in the run registry lets the stop work end its run.
 * The schemas further down are description only: no frame is validated against them, so a change
 * to the messages in AgentSession has to be repeated here by hand.
 */
#include "app/routers/agent.hpp"

#include <memory>

#include "app/middleware/auth.hpp"
#include "app/routers/agent_session.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace {

namespace net = qm::net;
using Json = ApiDescription::Json;

const qm::log::Logger log{"app.routers.agent"};

// Lives as long as the connection. The request, config, manager and registry are held by reference
// across every co_await, so they must outlast it; only the socket is owned, and it moves on into
// the session.
net::awaitable<void> serve_task_socket(const net::Request& request, net::WebSocket socket, const Config& config,
                                       ChromeManager& chrome_manager, RunRegistry& runs) {
  const std::optional<std::string> user_id = verify_ws_token(request, config);
  // The upgrade has already happened here, so a refusal can only be a close code, not an HTTP
  // status. No session is made and nothing is registered.
  if (!user_id) {
    co_await socket.close(unauthorized_close_code, std::string(unauthorized_close_reason));
    co_return;
  }
  log.info("WebSocket client connected (user=%s)", *user_id);
  // Shared, because the registry's callback holds the session too, and AgentSession::start_run()
  // takes a further reference for the completion handler of the run it spawns.
  auto session = std::make_shared<AgentSession>(std::move(socket), config, chrome_manager);
  // A named local, so that the entry spans the whole of serve(). For an idle connection the
  // callback finishes at once, since end_active_run() has nothing to wait for without an active
  // run.
  const RunRegistry::Entry registered = runs.add([session] { return session->end_active_run(); });
  co_await session->serve();
}

// Declared ahead so that add_agent_routes() can call it; the long definition stands at the end.
void describe_task_socket(ApiDescription& api);

}  // namespace

// Decides by JSON type, not by meaning: "false" and "0" are non-empty strings and so true, [0] is
// true, while 0.0, "" and {} are false. Null falls to the default and is false, which is what
// start_run() relies on when it passes null for a missing flag.
bool is_truthy(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      return value.get<double>() != 0;
    case nlohmann::ordered_json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case nlohmann::ordered_json::value_t::array:
    case nlohmann::ordered_json::value_t::object:
      return !value.empty();
    default:
      return false;
  }
}

// The handler keeps references to config, chrome_manager and runs, so these must outlive the
// router's use of it. `api` is needed only during this call, which throws if GET of "/ws" is
// already described.
void add_agent_routes(net::Router& router, ApiDescription& api, const Config& config, ChromeManager& chrome_manager,
                      RunRegistry& runs) {
  // The lambda is not a coroutine itself: it passes its references on to serve_task_socket(),
  // whose frame then holds them, so a running connection does not depend on the lambda's captures.
  router.add_websocket("/ws", [&config, &chrome_manager, &runs](const net::Request& request, net::WebSocket socket) {
    return serve_task_socket(request, std::move(socket), config, chrome_manager, runs);
  });
  describe_task_socket(api);
}

namespace {

// The name must match one given to add_schema() exactly; nothing here checks it, and a misspelt
// one would leave a dangling reference in the document.
Json ref(std::string_view name) { return {{"$ref", "#/components/schemas/" + std::string(name)}}; }
Json string_schema() { return {{"type", "string"}}; }
Json nullable_string() { return {{"type", Json::array({"string", "null"})}}; }
// Fixes "type" to a single value, which is how a reader of the document tells one frame from
// another.
Json type_const(std::string_view type) { return {{"type", "string"}, {"const", type}}; }

// `required` must be a JSON array. The callers' braces give one: {"type"} becomes ["type"], while
// a list of name and value pairs, as for `properties`, becomes an object.
Json object_schema(std::string_view description, Json properties, Json required) {
  return {{"type", "object"},
          {"description", description},
          {"properties", std::move(properties)},
          {"required", std::move(required)}};
}

void describe_task_socket(ApiDescription& api) {
  // The minimum length mirrors start_run(), which answers an empty or missing task with an error.
  // The two flags state no type because is_truthy() takes any JSON value; left out, they count as
  // false.
  api.add_schema("RunTaskMessage",
                 object_schema("Starts a run. Answered by the run's frames and one \"done\" or \"error\".",
                               {{"type", type_const("run_task")},
                                {"task", {{"type", "string"}, {"minLength", 1}}},
                                {"images",
                                 {{"type", "array"},
                                  {"description", "Reference images; each url must answer a plain GET"},
                                  {"items",
                                   {{"type", "object"},
                                    {"properties", {{"url", string_schema()}, {"name", string_schema()}}}}}}},
                                {"force_browser",
                                 {{"description", "Truthy: the task must be done in the browser"}}},
                                {"require_approval",
                                 {{"description",
                                   "Truthy: the agent asks before sensitive actions and before finishing"}}}},
                               {"type", "task"}));
  // "text" is not required because an empty instruction is dropped without an error.
  api.add_schema("AddInstructionMessage",
                 object_schema("A further instruction for the running agent, given at its next step. No reply.",
                               {{"type", type_const("add_instruction")}, {"text", string_schema()}}, {"type"}));
  // "response" is optional too: handle_frame() passes an empty string on when it is missing.
  api.add_schema(
      "InputResponseMessage",
      object_schema("Answers the pending question. No reply; ignored when no question is pending.",
                    {{"type", type_const("input_response")},
                     {"response",
                      {{"description",
                        "A free answer (string), or an object with mode \"approve\", \"deny\", \"manual_done\", or "
                        "\"secure_input\" with data (field id to value) or value"},
                       {"oneOf",
                        {string_schema(),
                         {{"type", "object"},
                          {"properties",
                           {{"mode", {{"enum", {"approve", "deny", "manual_done", "secure_input"}}}},
                            {"data", {{"type", "object"}, {"additionalProperties", string_schema()}}},
                            {"value", string_schema()}}},
                          {"required", {"mode"}}}}}}}},
                    {"type"}));
  // "killed" is sent once the stop has been requested, not once the run has ended, so a run_task
  // sent straight after it can still be refused as already running.
  api.add_schema("KillMessage", object_schema("Stops the current run. Answered by \"killed\".",
                                              {{"type", type_const("kill")}}, {"type"}));

  api.add_schema("StepThought", {{"type", "object"},
                                 {"properties",
                                  {{"thinking", nullable_string()},
                                   {"evaluation", nullable_string()},
                                   {"memory", nullable_string()},
                                   {"next_goal", nullable_string()}}}});
  // Every property is required, so an absent value is sent as null rather than left out.
  api.add_schema("StepRecord",
                 {{"type", "object"},
                  {"properties",
                   {{"step_number", {{"type", "integer"}, {"description", "Agent actions taken so far"}}},
                    {"action", nullable_string()},
                    {"thought", {{"oneOf", {ref("StepThought"), {{"type", "null"}}}}}},
                    {"url", nullable_string()},
                    {"screenshot_b64", {{"type", Json::array({"string", "null"})}, {"contentEncoding", "base64"}}},
                    {"timestamp", {{"type", "number"}, {"description", "Seconds since the Unix epoch"}}}}},
                  {"required", {"step_number", "action", "thought", "url", "screenshot_b64", "timestamp"}}});
  api.add_schema("TaskResult",
                 {{"type", "object"},
                  {"properties",
                   {{"summary", {{"type", "string"}, {"description", "Markdown"}}},
                    {"outcome", {{"enum", {"success", "partial", "failed"}}}},
                    {"completed_items", {{"type", "array"}, {"items", string_schema()}}},
                    {"pending_items", {{"type", "array"}, {"items", string_schema()}}},
                    {"data", {{"type", "array"}, {"items", {{"type", "object"}}}}},
                    {"source_url", string_schema()}}},
                  {"required", {"summary", "outcome"}}});
  // The record's members lie beside "type" in one flat object. StepRecord must therefore stay open
  // to further properties; forbidding them there would make every step frame invalid.
  api.add_schema("StepFrame", {{"allOf", {ref("StepRecord"), {{"properties", {{"type", type_const("step")}}}}}},
                               {"description", "After every step of a browser run"}});
  api.add_schema("ThinkingFrame",
                 object_schema("Progress of a run that starts without the browser",
                               {{"type", type_const("thinking")}, {"text", string_schema()}}, {"type", "text"}));
  // This schema and the next are written inline into InputNeededFrame and get no component name,
  // so ref() cannot reach them.
  const Json option_schema = {{"type", "object"},
                              {"properties", {{"id", string_schema()}, {"label", string_schema()}}}};
  const Json field_schema = {{"type", "object"},
                             {"properties",
                              {{"id", string_schema()},
                               {"label", string_schema()},
                               {"type", {{"enum", {"text", "password"}}}},
                               {"secret", {{"type", "boolean"}}}}}};
  // A field's "id" is the key its value has in the answer: a field with id "pin" is answered with
  // mode "secure_input" and data {"pin": "..."}.
  api.add_schema("InputNeededFrame",
                 object_schema("The agent asks the user; the run waits for an input_response",
                               {{"type", type_const("input_needed")},
                                {"kind", {{"enum", {"approval", "human_gate", "generic"}}}},
                                {"question", string_schema()},
                                {"action_summary", string_schema()},
                                {"url", string_schema()},
                                {"options", {{"type", "array"}, {"items", option_schema}}},
                                {"fields", {{"type", "array"}, {"items", field_schema}}}},
                               {"type", "kind", "question", "url"}));
  // The steps here are plain StepRecords without the "type" that the live step frames carry.
  api.add_schema("DoneFrame", object_schema("The run ended without failure",
                                            {{"type", type_const("done")},
                                             {"result", ref("TaskResult")},
                                             {"steps", {{"type", "array"}, {"items", ref("StepRecord")}}},
                                             {"completed", {{"type", "boolean"}}}},
                                            {"type", "result", "steps", "completed"}));
  api.add_schema("KilledFrame", object_schema("Reply to kill", {{"type", type_const("killed")}}, {"type"}));
  // Does not by itself mean that a run is over: a second run_task during a run gets this frame
  // while the first run goes on.
  api.add_schema("ErrorFrame", object_schema("A message was not acceptable, or the run failed",
                                             {{"type", type_const("error")}, {"message", string_schema()}},
                                             {"type", "message"}));

  // The empty "security" array is still a present member, so document() skips this operation and
  // adds neither the bearer requirement nor a 401. The message lists use "x-" extension members,
  // as OpenAPI has no field of its own for WebSocket frames. The close code and reason are spelled
  // out in the text and must be kept equal to the constants in the header.
  api.add_operation(
      "/ws", "GET",
      {{"tags", {"agent"}},
       {"summary", "Task socket"},
       {"description",
        "WebSocket upgrade. Every frame in either direction is one text frame holding one JSON object with a "
        "string member \"type\". Client messages: RunTaskMessage, AddInstructionMessage, InputResponseMessage, "
        "KillMessage. Server messages: StepFrame, ThinkingFrame, InputNeededFrame, DoneFrame, KilledFrame, "
        "ErrorFrame. One run at a time per connection; closing the connection ends the run. A connection "
        "without a valid token is accepted and closed at once with code 4001 and reason \"Unauthorized\"."},
       {"operationId", "task_socket"},
       {"security", Json::array()},
       {"parameters",
        {{{"name", "token"},
          {"in", "query"},
          {"required", true},
          {"description", "The signed-in user's access token, URL-encoded"},
          {"schema", string_schema()}}}},
       {"x-client-messages",
        {ref("RunTaskMessage"), ref("AddInstructionMessage"), ref("InputResponseMessage"), ref("KillMessage")}},
       {"x-server-messages",
        {ref("StepFrame"), ref("ThinkingFrame"), ref("InputNeededFrame"), ref("DoneFrame"), ref("KilledFrame"),
         ref("ErrorFrame")}},
       {"responses", {{"101", {{"description", "Switching to the WebSocket protocol"}}}}}});
}

}  // namespace
}  // namespace taskling
