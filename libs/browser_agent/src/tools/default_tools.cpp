/*
 * Describes the default actions to the model and ties each to its handler. add_default_tools gives
 * a registry one entry per action: the name, a description, a JSON schema of the parameters and
 * the function to call. The small helpers build the schemas, and default_tool_registry returns a
 * registry filled this way. The descriptions are instructions the model reads, so changing their
 * wording can change how it acts.
 */
#include "qm/browser_agent/tools/default_tools.hpp"

#include "actions.hpp"

namespace qm::browser_agent {

namespace {

using Schema = nlohmann::ordered_json;

// The ordered JSON type keeps properties in the order they are written here, so the model sees
// them in that order. The required list is left out altogether when no parameter is mandatory.
Schema object(Schema properties, std::vector<std::string> required = {}) {
  Schema schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = required;
  return schema;
}

Schema property(std::string type, std::string description) {
  return {{"type", std::move(type)}, {"description", std::move(description)}};
}

// The number in [ ] is the same form in which the element actions name an element in their
// results, so the model can match the two.
Schema index_property() { return property("integer", "the element's index in the page state, the number in [ ]"); }

}  // namespace

std::string short_tab_id(std::string_view target_id) {
  // Keeps the last four characters: "A1B2C3D4" becomes "C3D4". An id of four characters or fewer
  // is returned whole.
  return std::string(target_id.size() > 4 ? target_id.substr(target_id.size() - 4) : target_id);
}

void add_default_tools(ToolRegistry& registry) {
  // Only url is required. The default of new_tab is information for the model; nothing here adds
  // it to a call that leaves it out.
  registry.add({"go_to_url", "Open a web address in the current tab, or in a new tab with new_tab.",
                object({{"url", property("string", "the full address, e.g. https://example.com/page")},
                        {"new_tab", Schema{{"type", "boolean"}, {"default", false}, {"description", "open it in a new tab"}}}},
                       {"url"}),
                actions::go_to_url});
  // Schema::object() makes properties an empty object; a default-constructed value would be null
  // there.
  registry.add({"go_back", "Go back to the previous page in the current tab.", object(Schema::object()), actions::go_back});
  // For a dropdown this action fails with a message that names select_dropdown_option, so renaming
  // that tool means changing the message in the click handler too.
  registry.add({"click_element", "Click the element with this index, as a person would with the mouse.",
                object({{"index", index_property()}}, {"index"}), actions::click_element});
  registry.add({"input_text",
                "Type text into the input, text area or editable element with this index, replacing what it holds.",
                object({{"index", index_property()}, {"text", property("string", "the text to type")}}, {"index", "text"}),
                actions::input_text});
  // keys is one string, not a list. "Control+A Delete" names two presses, parted by the blank,
  // while the plus sign joins the keys of one shortcut.
  registry.add({"send_keys",
                "Press keys in the current tab: names such as Enter, Tab, Escape, ArrowDown, Backspace, or "
                "shortcuts such as Control+A; several separated by spaces.",
                object({{"keys", property("string", "the keys, e.g. \"Enter\" or \"Control+A Delete\"")}}, {"keys"}),
                actions::send_keys});
  // Both scroll tools share this schema. It has no required list, so a call may leave out index,
  // pixels or both.
  const auto scroll_schema = object({{"index", Schema{{"type", "integer"},
                                                      {"description", "optional: scroll the scrollable area that holds this element"}}},
                                     {"pixels", Schema{{"type", "integer"},
                                                       {"description", "optional: how far; default most of one screen"}}}});
  // The handler takes a direction as its third argument, which the registry's handler form has no
  // place for, so a lambda supplies it: 1 for down, and -1 in the entry below for up.
  registry.add({"scroll_down", "Scroll down the page (or the scrollable area of an element) to see more.", scroll_schema,
                [](const nlohmann::json& p, ToolContext& c) { return actions::scroll(p, c, 1); }});
  registry.add({"scroll_up", "Scroll up the page (or the scrollable area of an element).", scroll_schema,
                [](const nlohmann::json& p, ToolContext& c) { return actions::scroll(p, c, -1); }});
  // seconds may be left out, and its type is number rather than integer, so a call can ask for
  // half a second.
  registry.add({"wait", "Wait for the page to finish something (loading, an animation), at most 30 seconds.",
                object({{"seconds", Schema{{"type", "number"}, {"default", 3}, {"description", "how long"}}}}), actions::wait});
  registry.add({"switch_tab", "Make another open tab the current one. Use the tab id shown in the list of tabs.",
                object({{"tab_id", property("string", "the tab's id from the list of open tabs")}}, {"tab_id"}),
                actions::switch_tab});
  registry.add({"open_tab", "Open a web address in a new tab, which becomes the current tab.",
                object({{"url", property("string", "the full address")}}, {"url"}), actions::open_tab});
  // tab_id is described as optional and so is not in a required list, unlike in switch_tab, which
  // has no meaning without a target.
  registry.add({"close_tab", "Close a tab you opened (the current one when no id is given).",
                object({{"tab_id", property("string", "optional: the tab's id from the list of open tabs")}}),
                actions::close_tab});
  registry.add({"extract_content",
                "Read the whole current page (not only what is on screen) and extract the information described. "
                "Use it to read long pages, tables, articles and lists.",
                object({{"goal", property("string", "what to extract, e.g. \"the prices of all plans\"")}}, {"goal"}),
                actions::extract_content});
  // The option is named by its text, not by a position. When nothing fits, the handler can answer
  // with the list of options, which lets the model repeat the call with a text from it.
  registry.add({"select_dropdown_option", "Choose an option of the dropdown (<select>) with this index by its text.",
                object({{"index", index_property()}, {"text", property("string", "the option's text as shown")}},
                       {"index", "text"}),
                actions::select_dropdown_option});
  // Only text is required; success has a stated default of true, so the description asks for true
  // only when the whole task was done.
  registry.add({"done",
                "Finish the task. Use it alone, as the only action of its step. text is the complete answer or "
                "report for the user; success says whether the task was fully done.",
                object({{"text", property("string", "the final answer or report")},
                        {"success", Schema{{"type", "boolean"}, {"default", true},
                                           {"description", "true only when the whole task was done"}}}},
                       {"text"}),
                actions::done});
}

// Each call builds a new registry and hands it over by value, so a caller can add tools to its own
// without changing another's.
ToolRegistry default_tool_registry() {
  ToolRegistry registry;
  add_default_tools(registry);
  return registry;
}

}  // namespace qm::browser_agent
