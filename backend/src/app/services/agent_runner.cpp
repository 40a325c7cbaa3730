/*
 * Runs one browser task at a time from start to clean-up. run_task claims the runner, checks the
 * connection, opens a tab for the agent and hands over to run_agent, which builds the model, tools
 * and hooks, lets the agent work and formats its result; run_task then undoes the browser changes
 * and becomes idle again. The calls that arrive meanwhile share state with the run: instructions
 * wait in a queue for the next step, user input goes through the gate, and cancel() and abort()
 * wake that gate and stop the agent.
 */
#include "app/services/agent_runner.hpp"

#include <chrono>
#include <exception>

#include "app/llm/factory.hpp"
#include "app/llm/image_aware_llm.hpp"
#include "app/services/dated_task.hpp"
#include "app/services/page_marks.hpp"
#include "app/services/result_formatter.hpp"
#include "app/services/step_records.hpp"
#include "app/services/task_error.hpp"
#include "app/services/text_util.hpp"
#include "qm/browser_agent/agent/agent.hpp"
#include "qm/browser_agent/browser/page.hpp"
#include "qm/browser_agent/tools/default_tools.hpp"
#include "qm/log.hpp"

namespace taskling {

namespace net = qm::net;
namespace ba = qm::browser_agent;
using Json = nlohmann::ordered_json;

namespace {

const qm::log::Logger log{"app.services.agent_runner"};

constexpr int max_agent_steps = 50;

// The run's browser-side state that the clean-up must undo, whatever way the run ends.
struct BrowserTouches {
  // Shared ownership keeps the session alive through the clean-up, even if the manager lets go of
  // it during the run.
  std::shared_ptr<ba::BrowserSession> browser;
  // Empty when no tab was opened; the clean-up then skips the steps that need one.
  std::optional<std::string> agent_tab;
  RestoreTabSwitch restore_tab_switch;
};

// The order matters: the tab's id is used to minimise the window, so that comes before the tab is
// closed, and the agent's focus is cleared first so that it does not point at a closed tab.
net::awaitable<void> undo_browser_touches(BrowserTouches& touches) {
  ba::BrowserSession& browser = *touches.browser;
  co_await remove_title_mark(browser);
  co_await remove_border_mark(browser);
  if (touches.agent_tab) {
    co_await minimize_browser(browser, *touches.agent_tab);
    browser.clear_agent_focus();
    co_await close_tab(browser, *touches.agent_tab);
  }
  if (touches.restore_tab_switch) touches.restore_tab_switch();
}

}  // namespace

// The rules on tabs and logins apply to every run; the two flags add their own sections after
// them, forced browsing before approval. run_agent appends the text to the agent's system prompt.
std::string _extra_rules(bool force_browser, bool require_approval) {
  std::string rules =
      "IMPORTANT \u2014 Tab ownership rules:\n"
      "Other tabs in the browser may belong to the user or to other agents. You may read or extract information "
      "from those tabs, but you must NEVER navigate them to a different URL, type into them, click elements on "
      "them, or modify them in any way.\n"
      "All navigation, clicking, typing, and other actions must happen in the fresh tab you have been given.\n"
      "IMPORTANT \u2014 Authentication:\n"
      "If you land on a login page, auth wall, CAPTCHA, or 2FA prompt, you MUST call ask_human to ask the user to "
      "log in. NEVER give up or return instructions telling the user to do it themselves. NEVER call done saying "
      "you could not log in or that credentials were unavailable. The user is watching and can log in for you "
      "\u2014 just ask them with ask_human, wait for their response, then continue the task.\n";
  if (force_browser) {
    rules +=
        "\n"
        "IMPORTANT \u2014 Forced browser mode:\n"
        "You MUST browse the web to answer this task.\n"
        "You are NOT allowed to answer from memory.\n"
        "You MUST navigate to at least one relevant page before using done.\n"
        "If you have not navigated, do not use done.\n";
  }
  if (require_approval) {
    rules +=
        "\n"
        "IMPORTANT \u2014 Approval mode:\n"
        "Before any sensitive action (submit/send/pay/delete/revoke/publish/final confirmation) and before done, "
        "call ask_human with a question that starts with '[APPROVAL] ' followed by a short action summary. Only "
        "proceed when approved. If denied, choose a safer alternative.\n";
  }
  return rules;
}

AgentRunner::AgentRunner(ChromeManager& chrome_manager, std::optional<std::string> proxy_url)
    : chrome_manager_(chrome_manager), proxy_url_(std::move(proxy_url)) {}

AgentRunner::~AgentRunner() = default;

// Throws RunAborted once abort() has been called, and TaskError when a run is under way or the
// browser is not connected. An exception from the run itself reaches the caller after the
// clean-up.
net::awaitable<RunResult> AgentRunner::run_task(std::string task, StepCallback on_step, Json images,
                                                bool force_browser, bool require_approval, std::stop_token stop) {
  if (aborted_) throw RunAborted();
  if (running_ || preparing_) throw TaskError("An agent is already running. Cancel it first.");
  // Claimed before the first wait, so that a second run cannot start meanwhile.
  preparing_ = true;
  bool connected = false;
  try {
    connected = co_await chrome_manager_.is_connected();
  } catch (...) {
    // Gives the claim back, or each later call would be told that an agent is already running.
    preparing_ = false;
    throw;
  }
  if (!connected) {
    preparing_ = false;
    throw TaskError("Browser is not connected. Connect in Settings first.");
  }
  BrowserTouches touches{chrome_manager_.browser()};
  touches.agent_tab = co_await open_agent_tab(*touches.browser);
  touches.restore_tab_switch = install_tab_switch_override(*touches.browser);

  std::optional<RunResult> result;
  // The exception is stored because the clean-up has to be awaited, and C++ does not allow
  // co_await inside a catch handler.
  std::exception_ptr failure;
  try {
    result = co_await run_agent(std::move(task), std::move(on_step), std::move(images), force_browser,
                                require_approval, *touches.browser, std::move(stop));
  } catch (...) {
    failure = std::current_exception();
  }
  // Every browser touch is best effort; becoming idle again is not.
  try {
    co_await undo_browser_touches(touches);
  } catch (const std::exception& error) {
    log.warning("Browser clean-up after the run failed: %s", error.what());
  }
  agent_.reset();
  running_ = false;
  // Usually cleared by run_agent already, but still set if that failed before its agent was built,
  // for instance while downloading images.
  preparing_ = false;
  step_count_ = 0;
  gate_.clear();
  // Thrown only now that the runner is idle, so a caller that catches it can start another run at
  // once.
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

net::awaitable<RunResult> AgentRunner::run_agent(std::string task, StepCallback on_step, Json images,
                                                 bool force_browser, bool require_approval,
                                                 ba::BrowserSession& browser, std::stop_token stop) {
  const std::string rules = _extra_rules(force_browser, require_approval);
  std::unique_ptr<ba::ChatModel> adapter = build_llm(proxy_url_, stop);
  task = dated_task(task);
  // If no image comes back, the model stays unwrapped and the task does not mention attachments
  // the model would never see.
  if (images.is_array() && !images.empty()) {
    nlohmann::json downloaded = co_await download_images(nlohmann::json(images), image_download_time_limit, stop);
    if (!downloaded.empty()) {
      adapter = std::make_unique<ImageAwareLLM>(std::move(adapter), std::move(downloaded));
      task += "\n\nReference images are attached.";
    }
  }
  std::shared_ptr<ba::ChatModel> model = std::move(adapter);
  // The step-end hook fills this through a reference. It lives in this coroutine's frame, which
  // outlasts the agent's run because that run is awaited below.
  std::vector<StepRecord> steps;
  step_count_ = 0;

  ba::ToolRegistry tools = ba::default_tool_registry();
  tools.add(ask_human_tool());
  ba::AgentSettings settings;
  settings.max_actions_per_step = 3;
  settings.extend_system_prompt = rules;
  settings.max_failures = 0;
  settings.use_judge = false;
  agent_ = std::make_unique<ba::Agent>(task, model, browser, std::move(tools), std::move(settings));
  // Set before preparing_ is cleared and without a wait between them, so run_task's busy check
  // sees at least one of the two throughout.
  running_ = true;
  preparing_ = false;
  // An abort() during the preparation had no agent to stop and left only this flag.
  if (aborted_) throw RunAborted();
  // A "kill" that came while the run was preparing found no agent to stop.
  if (stop.stop_requested()) agent_->stop();

  // Hooks as named std::function objects, never converted inside the co_await expression (GCC 12
  // destroys such temporaries twice).
  ba::Agent::Hook on_step_start = [this](ba::Agent& agent) -> net::awaitable<void> {
    // Drains the whole queue in order of arrival, so several instructions sent during one step all
    // take effect before the next.
    while (!instructions_.empty()) {
      agent.add_new_task(std::move(instructions_.front()));
      instructions_.pop_front();
    }
    co_return;
  };
  // The marks are put on again after each step. The record is then kept for the final formatting
  // and passed to on_step, which is awaited, so the hook does not return before the callback is
  // done.
  ba::Agent::Hook on_step_end = [this, &steps, &on_step](ba::Agent& agent) -> net::awaitable<void> {
    co_await put_border_mark(agent.browser());
    co_await put_title_mark(agent.browser());
    StepRecord record = _build_step_record(agent.history(), std::chrono::system_clock::now());
    step_count_ = record.step_number;
    steps.push_back(record);
    co_await on_step(record);
  };

  ba::AgentHistory history;
  try {
    history = co_await agent_->run(max_agent_steps, std::move(on_step_start), std::move(on_step_end));
  } catch (...) {
    log.error("Agent task failed");
    throw;
  }
  // A stopped agent can return normally, so the flag is checked again; an aborted run then skips
  // the formatting below. cancel() does not set the flag, and a run it stops still gets a result.
  if (aborted_) throw RunAborted();

  const bool completed = history.is_done();
  // A run that is done but has no final text gives an empty string; one that is not done gives the
  // fixed text, whatever it reached.
  std::string raw_result = completed ? history.final_result().value_or(std::string()) : std::string(not_completed_result);
  // The task passed here is the dated text, including the sentence about images if it was added.
  Json formatted = co_await format_task_result(std::move(raw_result), task, steps, completed, proxy_url_, stop);
  RunResult run_result;
  run_result.result = std::move(formatted);
  run_result.steps = std::move(steps);
  run_result.completed = completed;
  co_return run_result;
}

ba::Tool AgentRunner::ask_human_tool() {
  ba::Tool tool;
  tool.name = "ask_human";
  tool.description = std::string(ask_human_description);
  tool.parameters = {{"type", "object"},
                     {"properties", {{"question", {{"type", "string"}}}}},
                     {"required", {"question"}}};
  // The handler keeps a pointer to this runner, and the agent owns the tool, so the runner must
  // outlive its agent.
  tool.handler = [this](const nlohmann::json& params, ba::ToolContext& context) -> net::awaitable<ba::ActionResult> {
    ba::BrowserSession& browser = context.browser;
    // Looks up the current page at each call instead of keeping its address, so the gate can
    // notice a page change while it waits for the user.
    const HumanGate::UrlReader current_url = [&browser]() -> net::awaitable<std::string> {
      const ba::Page* page = browser.current_page();
      if (page == nullptr) throw std::runtime_error("The agent has no current page");
      co_return co_await page->url();
    };
    const std::string question = member_as_text(params, "question");
    const GateResult answer = co_await gate_.ask_human(question, current_url);
    co_return answer.keep_in_memory ? ba::ActionResult::kept(answer.text) : ba::ActionResult::once(answer.text);
  };
  return tool;
}

// Stops the present run only; without an agent it leaves no trace for a later one. The gate is
// woken as well, because a step waiting for the user's answer would otherwise hold up the stop.
void AgentRunner::cancel() {
  if (!agent_) {
    log.warning("No agent running to cancel");
    return;
  }
  gate_.wake_empty();
  agent_->stop();
  log.info("Agent cancellation requested");
}

// Unlike cancel(), this is remembered even without an agent: nothing here resets the flag, so
// run_task refuses each later call.
void AgentRunner::abort() {
  aborted_ = true;
  gate_.wake_empty();
  if (agent_) agent_->stop();
}

// Only queued here; the step under way is not disturbed, and on_step_start hands the text to the
// agent.
void AgentRunner::add_instruction(std::string text) { instructions_.push_back(std::move(text)); }

void AgentRunner::provide_input(Json response) { gate_.provide_input(std::move(response)); }

void AgentRunner::set_input_callback(HumanGate::InputCallback callback) { gate_.set_input_callback(std::move(callback)); }

}  // namespace taskling
