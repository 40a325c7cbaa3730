#pragma once
// The actions every agent has: navigation, clicks, typing, keys, scrolling, waiting, tabs,
// dropdowns, reading the page through the model, and finishing.

#include "qm/browser_agent/tools/tool_registry.hpp"

namespace qm::browser_agent {

// Adds go_to_url, go_back, click_element, input_text, send_keys, scroll_down, scroll_up, wait,
// switch_tab, open_tab, close_tab, extract_content, select_dropdown_option and done.
void add_default_tools(ToolRegistry& registry);

// A registry holding the default actions.
[[nodiscard]] ToolRegistry default_tool_registry();

// The short tab id the page state shows for a target (its last four characters).
[[nodiscard]] std::string short_tab_id(std::string_view target_id);

}  // namespace qm::browser_agent
