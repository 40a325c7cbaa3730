#pragma once
// The handlers of the default actions, registered with their schemas in default_tools.cpp.

#include "qm/browser_agent/browser/page.hpp"
#include "qm/browser_agent/dom/page_serializer.hpp"
#include "qm/browser_agent/tools/tool_registry.hpp"

namespace qm::browser_agent::actions {

using Json = nlohmann::json;

net::awaitable<ActionResult> click_element(const Json& params, ToolContext& context);
net::awaitable<ActionResult> input_text(const Json& params, ToolContext& context);
net::awaitable<ActionResult> select_dropdown_option(const Json& params, ToolContext& context);

net::awaitable<ActionResult> go_to_url(const Json& params, ToolContext& context);
net::awaitable<ActionResult> go_back(const Json& params, ToolContext& context);
net::awaitable<ActionResult> scroll(const Json& params, ToolContext& context, int direction);
net::awaitable<ActionResult> send_keys(const Json& params, ToolContext& context);
net::awaitable<ActionResult> wait(const Json& params, ToolContext& context);
net::awaitable<ActionResult> extract_content(const Json& params, ToolContext& context);
net::awaitable<ActionResult> done(const Json& params, ToolContext& context);

net::awaitable<ActionResult> switch_tab(const Json& params, ToolContext& context);
net::awaitable<ActionResult> open_tab(const Json& params, ToolContext& context);
net::awaitable<ActionResult> close_tab(const Json& params, ToolContext& context);

// Shared by the handlers. Both throw std::runtime_error with a message for the model.
Page& current_page(ToolContext& context);
const dom::IndexedElement& element_at(ToolContext& context, const Json& params);
// An address the agent may open: http(s) (a bare host gets https://) or about:blank; never a
// script or a local file. Throws std::runtime_error.
std::string checked_url(std::string url);

}  // namespace qm::browser_agent::actions
