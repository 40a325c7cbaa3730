/*
 * Turns the state of a run into the messages for the next model call. The system text goes in one
 * message; the user message holds the task, the history, the browser state and the step count as
 * tagged text, followed by a screenshot when one is wanted and present. To bound the prompt, older
 * steps shrink to one line each and long results are clipped. Results meant for a single reading
 * appear in full only in the step right after them.
 */
#include "qm/browser_agent/agent/message_builder.hpp"

#include <cstdio>

#include "qm/browser_agent/tools/default_tools.hpp"
#include "system_prompt.hpp"

namespace qm::browser_agent {

namespace {

// Both limits count bytes, not characters.
constexpr std::size_t max_result_chars_in_history = 600;
constexpr std::size_t max_condensed_chars = 160;

std::string clip(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so no character is
  // split. If a two-byte character fills bytes 159 and 160 and the limit is 160, the cut moves to
  // 159 and the whole character goes. The ellipsis is added on top of the limit.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "…";
}

std::string describe_result(const ExecutedAction& executed) {
  const auto& result = executed.result;
  // The order of these checks matters: an error hides any text, and an empty next_step result
  // reads as done instead of pointing to a text that was not shown.
  if (result.error) return "Error: " + *result.error;
  if (result.text.empty()) return "done";
  if (result.retention == Retention::next_step) return "(its text was shown once, in the step after it)";
  return clip(result.text, max_result_chars_in_history);
}

void render_step(std::string& out, const HistoryEntry& entry) {
  out += "<step_" + std::to_string(entry.step_number) + ">\n";
  // A step can lack model output, for instance next to an error, so each part is written only if
  // it exists.
  if (entry.output) {
    out += "Evaluation of previous goal: " + entry.output->evaluation_previous_goal + "\n";
    out += "Memory: " + entry.output->memory + "\n";
    out += "Next goal: " + entry.output->next_goal + "\n";
  }
  if (entry.error) out += "Step failed: " + *entry.error + "\n";
  if (!entry.actions.empty()) {
    out += "Actions:\n";
    for (const auto& executed : entry.actions) {
      out += "- " + executed.action.name + " " + executed.action.params.dump() + ": " + describe_result(executed) + "\n";
    }
  }
  // Tells the model which part of its plan did not happen: five planned and two executed actions
  // give "3 further actions".
  if (entry.output && entry.actions.size() < entry.output->actions.size()) {
    out += "(" + std::to_string(entry.output->actions.size() - entry.actions.size()) +
           " further actions were not run because the page changed or the run was stopped)\n";
  }
  out += "</step_" + std::to_string(entry.step_number) + ">\n";
}

// Writes a step as one line of goal, failure and action names, without parameters or results. The
// actions come last, so a long goal or error can push them past the cut.
void render_condensed(std::string& out, const HistoryEntry& entry) {
  std::string line = "step " + std::to_string(entry.step_number) + ": ";
  if (entry.output) line += entry.output->next_goal;
  if (entry.error) line += " (failed: " + *entry.error + ")";
  std::string actions;
  for (const auto& executed : entry.actions) {
    actions += (actions.empty() ? "" : ", ") + executed.action.name + (executed.result.error ? " (failed)" : "");
  }
  if (!actions.empty()) line += " → " + actions;
  out += clip(line, max_condensed_chars) + "\n";
}

std::string screens(double pixels, double viewport) {
  // Without a known viewport height the screen count is left out, which also avoids dividing by
  // zero. Otherwise 1800 pixels over a height of 900 give " (2.0 screens)".
  if (viewport <= 0) return {};
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", pixels / viewport);
  return std::string(" (") + buffer + " screens)";
}

}  // namespace

std::string system_prompt(std::string_view extra) {
  std::string text(system_prompt_md);
  if (!extra.empty()) {
    text += "\n# Further rules for this task\n\n";
    text += extra;
    // Extra rules get a final newline if they lack one, so the prompt ends with a complete line.
    if (text.back() != '\n') text += '\n';
  }
  return text;
}

std::string render_state_text(const StepPrompt& prompt) {
  std::string out = "<user_request>\n" + prompt.task + "\n</user_request>\n";
  if (!prompt.follow_ups.empty()) {
    out += "<user_updates>\nThe user added these instructions while you work; where they differ from the request, "
           "they win:\n";
    for (const auto& update : prompt.follow_ups) {
      out += "- (added before step " + std::to_string(update.from_step) + ") " + update.text + "\n";
    }
    out += "</user_updates>\n";
  }

  out += "<agent_history>\n";
  static const std::vector<HistoryEntry> no_entries;
  // A missing history is treated like an empty one, so the code below needs no null checks.
  const auto& entries = prompt.history ? prompt.history->entries() : no_entries;
  if (entries.empty()) out += "This is the first step.\n";
  // Index of the first step shown in full. With 12 entries and detailed_steps at 5 it is 7, so
  // entries 0 to 6 are condensed and 7 to 11 are full; with 5 entries or fewer it is 0.
  const std::size_t detailed_from =
      entries.size() > static_cast<std::size_t>(prompt.detailed_steps) ? entries.size() - static_cast<std::size_t>(prompt.detailed_steps) : 0;
  if (detailed_from > 0) out += "Earlier steps, shortened:\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i < detailed_from) {
      render_condensed(out, entries[i]);
    } else {
      render_step(out, entries[i]);
    }
  }
  out += "</agent_history>\n";

  if (!entries.empty()) {
    std::string once;
    for (const auto& executed : entries.back().actions) {
      // Must match describe_result(), which tells the model that these texts were shown once. Only
      // the newest entry is looked at, so the text disappears from the prompt one step later.
      if (executed.result.retention == Retention::next_step && !executed.result.error && !executed.result.text.empty()) {
        once += executed.result.text + "\n";
      }
    }
    if (!once.empty()) out += "<read_state>\n" + once + "</read_state>\n";
  }

  out += "<browser_state>\n";
  if (!prompt.tabs.empty()) {
    out += "Open tabs (* is the current tab; use the id with switch_tab):\n";
    for (const auto& tab : prompt.tabs) {
      out += (tab.target_id == prompt.current_tab ? "* " : "  ") + short_tab_id(tab.target_id) + ": " +
             clip(tab.title, 80) + " — " + clip(tab.url, 200) + "\n";
    }
  }
  if (prompt.page == nullptr) {
    out += "There is no current tab. Open a page with go_to_url.\n";
  } else {
    const auto& page = *prompt.page;
    out += "Current page: " + page.url + "\nTitle: " + page.title + "\n";
    const double viewport = page.dom.viewport_height;
    if (page.dom.pixels_above > 0) {
      out += "[" + std::to_string(static_cast<long>(page.dom.pixels_above)) + " px of the page above" +
             screens(page.dom.pixels_above, viewport) + "]\n";
    } else {
      out += "[top of the page]\n";
    }
    out += page.dom.text.empty() ? "(no visible elements or text)\n" : page.dom.text;
    if (page.dom.pixels_below > 0) {
      out += "[" + std::to_string(static_cast<long>(page.dom.pixels_below)) + " px of the page below" +
             screens(page.dom.pixels_below, viewport) + "; scroll_down to see it]\n";
    } else {
      out += "[end of the page]\n";
    }
  }
  out += "</browser_state>\n";
  out += "Step " + std::to_string(prompt.step_number) + " of at most " + std::to_string(prompt.max_steps) + ".";
  // Uses >= so that a step number past the limit also asks the model to finish.
  if (prompt.step_number >= prompt.max_steps) {
    out += " This is the last step: finish now with done, reporting what was achieved and what is missing.";
  }
  out += "\n";
  return out;
}

std::vector<ChatMessage> build_step_messages(const std::string& system, const StepPrompt& prompt) {
  std::vector<ContentPart> parts{TextPart{render_state_text(prompt)}};
  // The image is an extra: without vision, a page or a screenshot the message is text only. The
  // screenshot must already be base64 text, as it is put straight behind the data URL prefix.
  if (prompt.use_vision && prompt.page != nullptr && !prompt.page->screenshot.empty()) {
    parts.push_back(TextPart{"Screenshot of the current tab's visible part:"});
    parts.push_back(ImagePart{"data:image/png;base64," + prompt.page->screenshot, "auto"});
  }
  return {SystemMessage{system}, UserMessage{std::move(parts)}};
}

}  // namespace qm::browser_agent
