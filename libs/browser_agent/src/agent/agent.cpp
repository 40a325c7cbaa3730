/*
 * Runs a browser agent's loop: each step reads the current page, sends it to the model with the
 * task and history, carries out the actions the model chose and appends the outcome to the
 * history. The run loop decides whether another step follows, and each step reports back through
 * the shared history, the failure count and the stop flag. Failures of page reading, model calls
 * and tools become recorded errors, so the next prompt can show them. A run that reaches done can
 * be judged by one more model call.
 */
#include "qm/browser_agent/agent/agent.hpp"

#include <algorithm>

#include "qm/browser_agent/agent/agent_output.hpp"
#include "qm/browser_agent/browser/browser_session.hpp"
#include "qm/browser_agent/browser/page.hpp"
#include "qm/log.hpp"

namespace qm::browser_agent {

namespace {

const log::Logger log{"browser_agent.agent"};

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a duration. Fractions of a
// millisecond are cut off: 1.9 ms gives 1.
std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

constexpr std::string_view judge_prompt =
    "You check the work of a browser agent. Given the task, the agent's final report and the pages it "
    "visited, say whether the task was really achieved. Answer with a first line that is exactly PASS or "
    "FAIL, then one or two sentences of reasons.";

}  // namespace

// The system prompt is built from the stored settings because the parameter has been moved from by
// then; this relies on settings_ being initialised before system_prompt_. A limit below one action
// per step is raised to 1, while a null model or a registry without done throws.
Agent::Agent(std::string task, std::shared_ptr<ChatModel> model, BrowserSession& browser, ToolRegistry tools,
             AgentSettings settings)
    : task_(std::move(task)),
      model_(std::move(model)),
      browser_(browser),
      tools_(std::move(tools)),
      settings_(std::move(settings)),
      system_prompt_(system_prompt(settings_.extend_system_prompt)) {
  if (!model_) throw std::invalid_argument("an agent needs a model");
  if (settings_.max_actions_per_step < 1) settings_.max_actions_per_step = 1;
  if (!tools_.find("done")) throw std::invalid_argument("the tool registry has no done action, so no run could finish");
}

// The text waits here until the next step begins, so one added during a step, or between two runs,
// reaches the model with the step after it.
void Agent::add_new_task(std::string text) { pending_follow_ups_.push_back(std::move(text)); }

std::vector<TabInfo> Agent::tabs() const {
  std::vector<TabInfo> tabs;
  for (const auto& target : browser_.page_targets()) tabs.push_back({target.target_id, target.url, target.title});
  return tabs;
}

// Returns a copy of the history; the agent keeps its own, and a later call goes on from it.
net::awaitable<AgentHistory> Agent::run(int max_steps, Hook on_step_start, Hook on_step_end) {
  log.info("Agent started: %s", task_.substr(0, 200));
  // Numbering continues from the recorded steps, so max_steps limits the whole history and not
  // this call: with 3 entries and max_steps 10, steps 4 to 10 can still run.
  for (int step_number = static_cast<int>(history_.entries().size()) + 1; step_number <= max_steps; ++step_number) {
    if (stop_requested_) {
      log.info("Agent stopped before step %d", step_number);
      break;
    }
    if (on_step_start) co_await on_step_start(*this);
    // Checked again because the hook may have suspended for a while or asked for the stop itself.
    if (stop_requested_) break;
    if (!co_await step(step_number, max_steps)) {
      log.info("Agent stopped during step %d", step_number);
      break;
    }
    if (on_step_end) co_await on_step_end(*this);
    if (history_.is_done()) break;
    // With max_failures 3, a fourth failed step in a row ends the run if the model's reply failed.
    // If an action failed, the limit is 4 for that check, so a fifth step runs; should it fail
    // too, the limit is back at 3 and the run ends.
    const int tolerated = settings_.max_failures + (action_error_unseen_ ? 1 : 0);
    if (consecutive_failures_ > tolerated) {
      log.warning("Agent gave up after %d failed steps in a row", consecutive_failures_);
      break;
    }
  }
  // Runs that were stopped, gave up or ran out of steps are not judged.
  if (settings_.use_judge && history_.is_done()) co_await judge();
  log.info("Agent finished after %zu steps (done: %s)", history_.number_of_steps(), history_.is_done() ? "yes" : "no");
  co_return history_;
}

// Returns false only when a stop was requested and the model call failed; no history entry is
// added then, so the step number is free for the next run. Other failures are recorded and return
// true.
net::awaitable<bool> Agent::step(int step_number, int max_steps) {
  const auto step_start = Clock::now();
  HistoryEntry entry;
  entry.step_number = step_number;
  entry.timings.started = std::chrono::system_clock::now();
  // Each follow-up is stored with the step it first appears in and stays in the list, so later
  // prompts carry it as well.
  for (auto& text : pending_follow_ups_) follow_ups_.push_back({step_number, std::move(text)});
  pending_follow_ups_.clear();

  std::optional<PageState> state;
  Page* page = browser_.current_page();
  const auto state_start = Clock::now();
  if (page != nullptr) {
    try {
      PageStateOptions options = settings_.page_state;
      options.screenshot = options.screenshot && settings_.use_vision;
      // Marks of new elements only make sense against the same document.
      if (page->target_id() == previous_target_ && page->navigation_count() == previous_navigations_) {
        options.serialize.previous_elements = previous_elements_;
      }
      state = co_await read_page_state(*page, options);
    } catch (const std::exception& failure) {
      // The tab may be busy or gone; the model still gets the step and can open another.
      log.warning("Could not read the page state: %s", failure.what());
      // This alone does not make the step a failed one; only the model's reply and the actions
      // decide that. A failed reply later in the step overwrites this text.
      entry.error = std::string("could not read the page: ") + failure.what();
    }
  }
  entry.timings.page_state = since(state_start);
  entry.tabs = tabs();
  if (state) {
    entry.url = state->url;
    entry.title = state->title;
    if (!state->screenshot.empty()) entry.screenshot = state->screenshot;
    // Elements are new relative to the previous step on the same page only.
    previous_elements_.clear();
    // Updated only after a successful read, so after an unreadable step the next one is compared
    // with the last page that was read.
    for (const auto& element : state->dom.elements) previous_elements_.insert(element.ref);
    previous_target_ = page->target_id();
    previous_navigations_ = page->navigation_count();
  }

  StepPrompt prompt{.task = task_,
                    .follow_ups = follow_ups_,
                    .history = &history_,
                    .page = state ? &*state : nullptr,
                    .tabs = entry.tabs,
                    .current_tab = browser_.agent_target_id().value_or(std::string()),
                    .step_number = step_number,
                    .max_steps = max_steps,
                    .detailed_steps = settings_.detailed_history_steps,
                    .use_vision = settings_.use_vision};
  // Must stay alive until the reply has arrived, since the model is given a pointer to it.
  const auto output_type = agent_output_type(tools_, settings_.max_actions_per_step);
  const auto model_start = Clock::now();
  std::optional<AgentOutput> output;
  try {
    ChatReply reply = co_await model_->invoke(build_step_messages(system_prompt_, prompt), &output_type);
    // A reply holding another type throws bad_any_cast, which the handler below treats like a
    // failed model call.
    output = std::any_cast<AgentOutput>(std::move(reply.value));
  } catch (const std::exception& failure) {
    // The caller may end a stopped agent's model call at once rather than wait for its answer:
    // then nothing happened in this step.
    if (stop_requested_) co_return false;
    log.warning("Step %d: the model's reply failed: %s", step_number, failure.what());
    entry.error = std::string("the model's reply could not be used: ") + failure.what();
  }
  entry.timings.model = since(model_start);

  bool failed = !output.has_value();
  bool action_failed = false;
  if (output) {
    entry.output = output;
    const auto actions_start = Clock::now();
    co_await run_actions(*output, state ? &*state : nullptr, entry);
    entry.timings.actions = since(actions_start);
    action_failed = std::any_of(entry.actions.begin(), entry.actions.end(),
                                [](const ExecutedAction& executed) { return executed.result.error.has_value(); });
    failed = action_failed;
  }
  // One step without a failure sets the count back to zero.
  consecutive_failures_ = failed ? consecutive_failures_ + 1 : 0;
  // The failure that reaches past the tolerance is let through once when it was an action's:
  // the next step's prompt carries its error, and a failure there goes past the grace too.
  action_error_unseen_ = action_failed && consecutive_failures_ == settings_.max_failures + 1;
  entry.timings.total = since(step_start);

  history_.entries().push_back(std::move(entry));
  auto& entries = history_.entries();
  // The history grows by one entry at a time, so clearing one screenshot per step is enough. With
  // 2 kept and 5 entries, index 2 is cleared; 0 and 1 were cleared in earlier steps.
  if (entries.size() > static_cast<std::size_t>(settings_.screenshots_kept)) {
    entries[entries.size() - static_cast<std::size_t>(settings_.screenshots_kept) - 1].screenshot.reset();
  }
  co_return true;
}

// Carries out the actions in order and records each one tried. Those after a stop, a failure, a
// finished run or a page change are skipped without a record, and the model chooses afresh in the
// next step.
net::awaitable<void> Agent::run_actions(const AgentOutput& output, const PageState* state, HistoryEntry& entry) {
  const bool done_alone = output.actions.size() == 1 && output.actions.front().name == "done";
  for (const auto& action : output.actions) {
    if (stop_requested_) break;
    ExecutedAction executed{action, {}, nullptr};
    // For a click followed by done, the click is carried out and done is refused, which makes the
    // step a failed one; the model sees the click's result before it can finish.
    if (action.name == "done" && !done_alone) {
      executed.result = ActionResult::failure(
          "done must be the only action of its step; it was not carried out. Check the results, then call done alone.");
      entry.actions.push_back(std::move(executed));
      break;
    }
    if (state != nullptr && action.params.contains("index") && action.params["index"].is_number_integer()) {
      // Looked up before the action runs, in the page state the model chose from. An unknown index
      // only leaves the record empty; the action is still tried.
      if (const auto* element = state->dom.find(action.params["index"].get<int>())) {
        executed.interacted_element = {{"index", element->index}, {"tag", element->tag}, {"text", element->label}};
      }
    }
    Page* page_before = browser_.current_page();
    const auto target_before = browser_.agent_target_id();
    const auto navigations_before = page_before ? page_before->navigation_count() : 0;

    executed.result = co_await run_action(action, state);
    const bool finished = executed.result.is_done;
    entry.actions.push_back(std::move(executed));
    if (finished) break;
    if (entry.actions.back().result.error) break;
    Page* page_after = browser_.current_page();
    // Another tab, another page object or a higher navigation count each means a changed page: if
    // a click takes the count from 4 to 5, the input planned after it is not typed.
    if (browser_.agent_target_id() != target_before || page_after != page_before ||
        (page_after && page_after->navigation_count() != navigations_before)) {
      break;  // the indices of the remaining actions refer to a page that is gone
    }
  }
}

// Unknown names, bad parameters and exceptions from the handler all come back as failure results,
// so the model can read what went wrong.
net::awaitable<ActionResult> Agent::run_action(const AgentAction& action, const PageState* state) {
  const Tool* tool = tools_.find(action.name);
  if (tool == nullptr) co_return ActionResult::failure("there is no action named " + action.name);
  // A copy, because the check fills in defaults; the history keeps the parameters as the model
  // wrote them.
  nlohmann::json params = action.params;
  if (const auto problem = tools_.check_parameters(*tool, params)) co_return ActionResult::failure(*problem);
  ToolContext context{.browser = browser_,
                      .page = browser_.current_page(),
                      .page_state = state ? &state->dom : nullptr,
                      .model = model_.get()};
  try {
    co_return co_await tool->handler(params, context);
  } catch (const std::exception& failure) {
    log.info("Action %s failed: %s", action.name, failure.what());
    co_return ActionResult::failure(action.name + " failed: " + failure.what());
  }
}

// Stores the model's answer as plain text; PASS or FAIL is not evaluated here and does not alter
// the run's outcome. If the call fails, the judgement stays as it was.
net::awaitable<void> Agent::judge() {
  std::string visited;
  for (const auto& url : history_.urls()) {
    // Steps whose page could not be read have no address.
    if (!url.empty()) visited += "- " + url + "\n";
  }
  std::vector<ChatMessage> messages{
      SystemMessage{std::string(judge_prompt)},
      UserMessage{"Task:\n" + task_ + "\n\nFinal report:\n" + history_.final_result().value_or("") +
                  "\n\nPages visited:\n" + visited}};
  try {
    history_.judgement = (co_await model_->invoke(std::move(messages))).text;
  } catch (const std::exception& failure) {
    log.warning("Judging the run failed: %s", failure.what());
  }
}

}  // namespace qm::browser_agent
