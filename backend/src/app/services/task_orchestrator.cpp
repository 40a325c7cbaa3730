/*
 * Carries out a user's task, either by handing it straight to the browser runner or by letting a
 * model choose between answering, searching, calculating and browsing. run stores the approval
 * flag and the stop token in members that the later steps read, so overlapping runs on one object
 * would overwrite each other's. It then enters the proxy loop or the direct Anthropic loop, which
 * differ in wire format but share the tool list, execute_tool and finish_without_browser. A loop
 * ends when the model asks for no tool, when a browser run takes over, or when the turns are used
 * up. Aborts leave as RunAborted, whereas a stop becomes a result marked not completed.
 */
#include "app/services/task_orchestrator.hpp"

#include <chrono>
#include <utility>

#include "app/llm/anthropic_llm.hpp"
#include "app/llm/environment.hpp"
#include "app/llm/model_call.hpp"
#include "app/services/dated_task.hpp"
#include "app/services/result_formatter.hpp"
#include "app/services/safe_eval.hpp"
#include "app/services/text_util.hpp"
#include "app/services/web_search.hpp"
#include "qm/log.hpp"

namespace taskling {

namespace net = qm::net;
using Json = nlohmann::ordered_json;

namespace {

// Passed to each model request separately, so a loop of several turns may last longer than this.
constexpr std::chrono::milliseconds tool_loop_time_limit = std::chrono::seconds(60);
constexpr int tool_loop_max_tokens = 2000;
constexpr std::string_view out_of_turns = "Could not complete with non-browser tools.";

// A "kill" came between two calls of the tool loop.
class ToolLoopStopped : public std::runtime_error {
 public:
  // Stays inside this code: run catches it as a std::exception and, because a stop was requested,
  // goes on to the not-completed result.
  ToolLoopStopped() : std::runtime_error("The tool loop was stopped") {}
};

// Each tool takes exactly one required string, whose name is held in parameter.
struct ToolSpec {
  std::string_view name;
  std::string_view description;
  std::string_view parameter;
};

// Both wire formats are built from this list. The names must match the branches in execute_tool
// and the parameters the keys read there; a tool listed here without a branch would be answered
// with "Unsupported tool".
constexpr ToolSpec tool_specs[] = {
    {"web_search", "Search the web and return top results with title, url, snippet", "query"},
    {"calculate", "Evaluate arithmetic expressions safely", "expression"},
    {"use_browser", "Delegate to the browser automation agent for navigation and interaction tasks", "task"},
};

// For "query" this gives an object schema with one string property, "query", and "required" set to
// ["query"]. The braces matter: a list of string-keyed pairs becomes a JSON object, while the list
// holding one plain string becomes an array.
Json parameter_schema(std::string_view parameter) {
  return {{"type", "object"},
          {"properties", {{parameter, {{"type", "string"}}}}},
          {"required", {parameter}},
          {"additionalProperties", false}};
}

// A tool call's arguments as the proxy sends them: JSON text (unreadable text counts as none), an
// object, or nothing.
Json proxy_call_arguments(const Json& call) {
  // Points into call, so nothing is copied until a return. It stays null when the function object
  // or its arguments are missing, and find on a value that is no object just reports no match.
  const Json* arguments = nullptr;
  if (const auto function = call.find("function"); function != call.end() && function->is_object()) {
    if (const auto found = function->find("arguments"); found != function->end()) arguments = &*found;
  }
  if (arguments == nullptr) return Json::object();
  if (arguments->is_object()) return *arguments;
  if (arguments->is_string() && !arguments->get_ref<const std::string&>().empty()) {
    try {
      Json parsed = Json::parse(arguments->get<std::string>());
      // Valid JSON of another kind, such as "[1]", also falls through to the empty object, so
      // callers can look members up by name.
      if (parsed.is_object()) return parsed;
    } catch (const Json::parse_error&) {
    }
  }
  return Json::object();
}

// A call without a function gives an empty name, which execute_tool treats as an unsupported tool.
std::string proxy_call_name(const Json& call) {
  const auto function = call.find("function");
  return function != call.end() ? member_as_text(*function, "name") : std::string();
}

// Returns a reference into reply, so reply must outlive its use. The emptiness check has to come
// before [0], which does no bounds check of its own, and a malformed reply throws instead of
// passing for an empty answer.
const Json& first_choice_message(const Json& reply) {
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
    throw std::runtime_error("Model proxy answered without choices");
  }
  const auto message = (*choices)[0].find("message");
  if (message == (*choices)[0].end() || !message->is_object()) {
    throw std::runtime_error("Model proxy answered without a message in its first choice");
  }
  return *message;
}

}  // namespace

std::string_view router_prompt() {
  // Static, so the text is built once and the returned view stays valid after the call.
  static const std::string prompt =
      "You are a task router and execution agent.\n"
      "You can either:\n"
      "1) answer directly,\n"
      "2) call web_search for factual web lookups,\n"
      "3) call calculate for math/code-like computation,\n"
      "4) call use_browser when browser navigation or website interaction is required.\n"
      "\n"
      "Default behavior: prefer use_browser for most real tasks.\n"
      "\n"
      "Only use direct answer / non-browser tools when the request is very straightforward and self-contained, "
      "such as:\n"
      "- basic arithmetic,\n"
      "- small code/math transformation,\n"
      "- generic factual question that is not user-specific and does not require current website state.\n"
      "\n"
      "You MUST call use_browser when any of these are true:\n"
      "- the user asks to go/open/check/navigate/login/create/post/edit on a website or app,\n"
      "- the request is personal/account-specific (my/our data, repos, inbox, dashboard, settings, profile, "
      "workspace),\n"
      "- the result depends on live/current web state,\n"
      "- the user asks to create or modify content in a web product.\n"
      "\n"
      "If there is any uncertainty, choose use_browser.\n"
      "Do not answer from memory when browser verification is likely needed.";
  return prompt;
}

std::string_view forced_browser_prefix() {
  return "IMPORTANT:\n"
         "- You must use browser actions to complete this task.\n"
         "- Do not answer from memory.\n"
         "- Start by navigating to a relevant website, then gather the answer from page content.\n"
         "- Use done only after you have actually browsed and verified the result.\n";
}

// The chat completions form: each tool is nested under "function" and its schema is called
// "parameters".
Json proxy_tools() {
  Json tools = Json::array();
  for (const ToolSpec& spec : tool_specs) {
    tools.push_back({{"type", "function"},
                     {"function",
                      {{"name", spec.name},
                       {"description", spec.description},
                       {"parameters", parameter_schema(spec.parameter)}}}});
  }
  return tools;
}

// The Anthropic form: the same tools, but flat, with the schema under "input_schema".
Json anthropic_tools() {
  Json tools = Json::array();
  for (const ToolSpec& spec : tool_specs) {
    tools.push_back(
        {{"name", spec.name}, {"description", spec.description}, {"input_schema", parameter_schema(spec.parameter)}});
  }
  return tools;
}

// What a tool call produced: the text for the model, or the browser run that took the task over.
struct TaskOrchestrator::ToolOutcome {
  // Left empty when browser_result is set, since the loops then return at once and send nothing
  // more to the model.
  std::string text;
  std::optional<RunResult> browser_result;
};

TaskOrchestrator::TaskOrchestrator(AgentRunner& runner, std::optional<std::string> proxy_url)
    : runner_(runner), proxy_url_(std::move(proxy_url)) {}

net::awaitable<RunResult> TaskOrchestrator::run(std::string task, StepCallback on_step, ThinkingCallback on_thinking,
                                                Json images, bool force_browser, bool require_approval,
                                                std::stop_token stop) {
  // Both members are set before the first co_await, because the loops, execute_tool and the
  // throw_if checks read them.
  require_approval_ = require_approval;
  stop_ = std::move(stop);
  // The prefix already ends in a line break, so this one leaves a blank line before the task.
  if (force_browser) task = std::string(forced_browser_prefix()) + "\n" + task;
  const bool has_images = images.is_array() && !images.empty();
  // The tool loops send only text, so a task with images must go to the runner directly or the
  // images would be lost.
  if (force_browser || has_images) {
    co_return co_await runner_.run_task(std::move(task), std::move(on_step), std::move(images), force_browser,
                                        require_approval, stop_);
  }
  co_await on_thinking("Thinking...");
  // An abort may have come while the callback was awaited; checking here avoids starting a model
  // request for it.
  throw_if_aborted();
  // Still empty after the try block only if a failure was swallowed because of a stop. The closing
  // answer is awaited further down, as co_await is not allowed inside a catch handler.
  std::optional<RunResult> result;
  try {
    // An unset and an empty proxy address both select the direct loop.
    if (proxy_url_ && !proxy_url_->empty()) {
      result = co_await proxy_tool_loop(task, on_step, on_thinking);
    } else {
      result = co_await direct_tool_loop(task, on_step, on_thinking);
    }
  } catch (const RunAborted&) {
    // Passed on even when a stop was requested too, so an abort is not turned into a not-completed
    // result.
    throw;
  } catch (const std::exception&) {
    // After a stop, whatever failed was cut short by it.
    if (!stop_.stop_requested()) throw;
  }
  // Repeated because an abort may have arrived during the loop; it takes precedence over a
  // finished result.
  throw_if_aborted();
  if (result) co_return std::move(*result);
  co_return co_await finish_without_browser(std::string(not_completed_result), task, false);
}

net::awaitable<RunResult> TaskOrchestrator::proxy_tool_loop(const std::string& task, const StepCallback& on_step,
                                                            const ThinkingCallback& on_thinking) {
  // Trailing slashes are removed so that the path is joined with exactly one.
  std::string url = *proxy_url_;
  while (url.ends_with('/')) url.pop_back();
  url += "/v1/chat/completions";

  const net::Headers no_credentials;  // the proxy takes no key and no user token
  // The whole conversation is sent again on each turn, so whatever the model needs to remember has
  // to be appended here.
  Json conversation = Json::array({{{"role", "system"}, {"content", router_prompt()}},
                                   {{"role", "user"}, {"content", dated_task(task)}}});
  for (int turn = 0; turn < tool_loop_max_turns; ++turn) {
    const Json body = {{"model", default_model},
                       {"messages", conversation},
                       {"tools", proxy_tools()},
                       {"max_tokens", tool_loop_max_tokens}};
    const Json reply =
        co_await post_model_request("Model proxy", url, no_credentials, body, tool_loop_time_limit, stop_);
    // A stop or abort during the request makes the reply worthless, so it is dropped before any
    // tool is run.
    throw_if_ended();
    const Json& message = first_choice_message(reply);
    // A missing or null "tool_calls" becomes an empty array, which below means that the model has
    // given its final answer.
    const Json tool_calls = message.contains("tool_calls") && message.at("tool_calls").is_array()
                                ? message.at("tool_calls")
                                : Json::array();
    std::string content = member_as_text(message, "content");
    if (tool_calls.empty()) co_return co_await finish_without_browser(std::move(content), task, true);

    // The assistant's message must precede the tool messages, which refer to its calls by id.
    conversation.push_back({{"role", "assistant"}, {"content", content}, {"tool_calls", tool_calls}});
    for (const Json& call : tool_calls) {
      const std::string name = proxy_call_name(call);
      const Json arguments = proxy_call_arguments(call);
      ToolOutcome outcome = co_await execute_tool(name, arguments, task, on_step, on_thinking);
      // The browser run's result is the task's result. Any calls left in this turn are not run and
      // the model is not asked again.
      if (outcome.browser_result) co_return std::move(*outcome.browser_result);
      // value() throws on anything but an object, hence the check; a missing id is sent as an
      // empty string.
      conversation.push_back({{"role", "tool"},
                              {"tool_call_id", call.is_object() ? call.value("id", Json("")) : Json("")},
                              {"content", std::move(outcome.text)}});
    }
  }
  co_return co_await finish_without_browser(std::string(out_of_turns), task, false);
}

net::awaitable<RunResult> TaskOrchestrator::direct_tool_loop(const std::string& task, const StepCallback& on_step,
                                                             const ThinkingCallback& on_thinking) {
  const std::optional<std::string> api_key = environment_value("ANTHROPIC_API_KEY");
  // The model cannot be reached without a key, so the browser runner gets the task as it stands.
  if (!api_key) co_return co_await runner_.run_task(task, on_step, Json(nullptr), false, require_approval_, stop_);

  const std::string url = service_address("ANTHROPIC_BASE_URL", anthropic_real_address) + "/v1/messages";
  const net::Headers headers{{"x-api-key", *api_key}, {"anthropic-version", std::string(anthropic_version)}};
  // The router prompt travels in the "system" field of the body, so the conversation starts with
  // the user's message.
  Json conversation = Json::array({{{"role", "user"}, {"content", dated_task(task)}}});
  for (int turn = 0; turn < tool_loop_max_turns; ++turn) {
    const Json body = {{"model", default_model},
                       {"system", router_prompt()},
                       {"messages", conversation},
                       {"tools", anthropic_tools()},
                       {"max_tokens", tool_loop_max_tokens}};
    const Json reply = co_await post_model_request("Anthropic API", url, headers, body, tool_loop_time_limit, stop_);
    throw_if_ended();

    // One pass over the reply fills three things: the text as a possible final answer, the blocks
    // to repeat back to the model, and the tool calls to run.
    std::string answer;
    Json assistant_blocks = Json::array();
    Json tool_uses = Json::array();
    const auto content = reply.find("content");
    if (content != reply.end() && content->is_array()) {
      for (const Json& block : *content) {
        const std::string type = member_as_text(block, "type");
        if (type == "text") {
          std::string text = member_as_text(block, "text");
          // Text blocks are joined without a separator. The joined text is used only if the reply
          // asks for no tool.
          answer += text;
          assistant_blocks.push_back({{"type", "text"}, {"text", std::move(text)}});
        } else if (type == "tool_use") {
          const auto input = block.find("input");
          // The block is rebuilt from these four members, with an empty object for a missing or
          // null input, so it can go into the next request.
          Json use = {{"type", "tool_use"},
                      {"id", block.value("id", Json(""))},
                      {"name", block.value("name", Json(""))},
                      {"input", input != block.end() && !input->is_null() ? *input : Json::object()}};
          // Copied first and moved second; the other order would store an emptied value in
          // tool_uses.
          tool_uses.push_back(use);
          assistant_blocks.push_back(std::move(use));
        }
      }
    }
    if (tool_uses.empty()) co_return co_await finish_without_browser(trim(answer), task, true);

    conversation.push_back({{"role", "assistant"}, {"content", std::move(assistant_blocks)}});
    // The API expects the results of all tool calls of one turn together in the next user message,
    // so they are collected and appended after the loop.
    Json results = Json::array();
    for (const Json& use : tool_uses) {
      const std::string name = json_as_text(use.at("name"));
      ToolOutcome outcome = co_await execute_tool(name, use.at("input"), task, on_step, on_thinking);
      if (outcome.browser_result) co_return std::move(*outcome.browser_result);
      results.push_back({{"type", "tool_result"}, {"tool_use_id", use.at("id")}, {"content", std::move(outcome.text)}});
    }
    conversation.push_back({{"role", "user"}, {"content", std::move(results)}});
  }
  co_return co_await finish_without_browser(std::string(out_of_turns), task, false);
}

// Runs one tool call for either loop. Searching and calculating return text for the model, while
// browsing returns a finished run that ends the loop.
net::awaitable<TaskOrchestrator::ToolOutcome> TaskOrchestrator::execute_tool(const std::string& name,
                                                                             const Json& arguments,
                                                                             const std::string& task,
                                                                             const StepCallback& on_step,
                                                                             const ThinkingCallback& on_thinking) {
  if (name == "web_search") {
    const std::string query = trim(member_as_text(arguments, "query"));
    std::string note = "Searching web for: " + query;
    co_await on_thinking(std::move(note));
    const std::vector<SearchResult> results = co_await web_search(query, stop_);
    // Discards the search results if the task was stopped or aborted meanwhile.
    throw_if_ended();
    Json list = Json::array();
    for (const SearchResult& result : results) list.push_back(result.to_json());
    ToolOutcome outcome;
    // Web text may hold invalid UTF-8, on which dump throws by default; the replace handler puts a
    // replacement character there instead. The -1 keeps the output on one line.
    outcome.text = list.dump(-1, ' ', false, Json::error_handler_t::replace);
    co_return outcome;
  }
  if (name == "calculate") {
    const std::string expression = trim(member_as_text(arguments, "expression"));
    co_await on_thinking("Calculating...");
    ToolOutcome outcome;
    outcome.text = _safe_eval(expression);
    co_return outcome;
  }
  if (name == "use_browser") {
    std::string browser_task = trim(member_as_text(arguments, "task"));
    // If the model names no task of its own, the user's full task is used.
    if (browser_task.empty()) browser_task = task;
    co_await on_thinking("Opening browser...");
    // No stop check follows, unlike after the search, so the runner's own result is kept even for
    // a stopped run. Images are null because tasks with images never get this far.
    RunResult browser_result =
        co_await runner_.run_task(std::move(browser_task), on_step, Json(nullptr), false, require_approval_, stop_);
    ToolOutcome outcome;
    outcome.browser_result = std::move(browser_result);
    co_return outcome;
  }
  ToolOutcome outcome;
  // An unknown name is answered with text instead of an exception, so the model can pick another
  // tool on its next turn.
  outcome.text = "Unsupported tool";
  co_return outcome;
}

// Shared ending for answers that needed no browser: the formatter gets an empty step list, and
// completed goes both to it and into the run result.
net::awaitable<RunResult> TaskOrchestrator::finish_without_browser(std::string answer, const std::string& task,
                                                                   bool completed) {
  const std::vector<StepRecord> no_steps;
  Json result = co_await format_task_result(std::move(answer), task, no_steps, completed, proxy_url_, stop_);
  RunResult run_result;
  run_result.result = std::move(result);
  run_result.completed = completed;
  co_return run_result;
}

void TaskOrchestrator::throw_if_aborted() const {
  if (aborted_) throw RunAborted();
}

void TaskOrchestrator::throw_if_ended() const {
  // The abort is tested first, so when both were requested the caller sees RunAborted and not a
  // stopped loop.
  throw_if_aborted();
  if (stop_.stop_requested()) throw ToolLoopStopped();
}

}  // namespace taskling
