/*
 * Carries out clicks, typing and dropdown choices on an element the model names by index. Each
 * handler finds the element in the current page, resolves it to a live handle, and runs a script
 * that prepares or checks it before acting. Clicks and typing then go through browser input events
 * and are checked afterwards by a second script, while a dropdown choice is made by the script
 * itself. Refusals come back as failure results worded for the model, and successful results also
 * mention dialogs that appeared.
 */
#include <algorithm>
#include <stdexcept>

#include "actions.hpp"
#include "element_click_point.hpp"
#include "element_click_seen.hpp"
#include "element_focus_for_typing.hpp"
#include "element_handle.hpp"
#include "element_script_click.hpp"
#include "element_value.hpp"
#include "qm/browser_agent/browser/browser_session.hpp"
#include "qm/browser_agent/browser/event_bus.hpp"
#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/browser_agent/dom/page_serializer.hpp"
#include "select_option.hpp"

namespace qm::browser_agent::actions {

namespace {

// The limit holds for one command, not for a whole action: a click sends three mouse events and
// can wait up to 15 seconds if each times out.
constexpr std::chrono::seconds input_timeout{5};

std::string describe(const dom::IndexedElement& element) {
  return "[" + std::to_string(element.index) + "]" + element.label;
}

// Where the out-of-process frame that holds an element sits in the page.
net::awaitable<std::pair<double, double>> frame_offset(const Page& page, const std::string& frame_target) {
  // The page's own session is asked, because the element that owns the frame is part of the page's
  // document and not of the frame's.
  const Json owner_params{{"frameId", frame_target}};
  const Json owner = co_await page.session().send("DOM.getFrameOwner", owner_params, input_timeout);
  const Json box_params{{"backendNodeId", owner.value("backendNodeId", 0)}};
  const Json box = co_await page.session().send("DOM.getBoxModel", box_params, input_timeout);
  const Json content = box.value("model", Json::object()).value("content", Json::array());
  // content lists the corners of the content box as x, y pairs, of which the first is used.
  // Without a box the offset is zero.
  if (content.size() < 2) co_return std::pair{0.0, 0.0};
  co_return std::pair{content[0].get<double>(), content[1].get<double>()};
}

net::awaitable<void> mouse_click(const cdp::Session& session, double x, double y) {
  static constexpr const char* steps[] = {"mouseMoved", "mousePressed", "mouseReleased"};
  for (const char* type : steps) {
    // The move comes first so that the page sees the pointer arrive before the press, as with a
    // real mouse.
    Json params{{"type", type}, {"x", x}, {"y", y}};
    if (std::string_view(type) != "mouseMoved") {
      params["button"] = "left";
      params["clickCount"] = 1;
      // buttons tells which buttons are held during the event: 1, the left one, while pressing,
      // and 0 once it is released.
      params["buttons"] = std::string_view(type) == "mousePressed" ? 1 : 0;
    }
    try {
      // A timeout does not end the loop, so the release is still sent after a press that got no
      // answer. Other errors leave the function.
      co_await session.send("Input.dispatchMouseEvent", params, input_timeout);
    } catch (const cdp::CommandTimeout&) {
      // A page that blocks (a dialog opened by the press) answers late; whether the click
      // arrived is checked below either way.
    }
  }
}

std::string dialog_notes(Page& page) {
  // Every note starts with a line break, so the caller can append the result as it is; without
  // dialogs it is empty.
  std::string notes;
  for (const auto& dialog : page.take_dialogs()) {
    notes += "\nA JavaScript " + dialog.type + " dialog appeared";
    if (!dialog.message.empty()) notes += " saying \"" + dialog.message + "\"";
    notes += "; it was " + std::string(dialog.accepted ? "accepted (OK)." : "dismissed.");
  }
  return notes;
}

// After an action: a tab the page opened (a link with target=_blank, window.open) becomes the
// agent's tab, since that is where the page sent it.
net::awaitable<std::string> follow_new_tab(ToolContext& context, const std::vector<PageTarget>& before) {
  for (const auto& target : context.browser.page_targets()) {
    // A tab is new when its target id is not in the list taken before the action. Only the first
    // such tab is followed, even if the page opened several.
    const bool known = std::any_of(before.begin(), before.end(),
                                   [&](const PageTarget& old) { return old.target_id == target.target_id; });
    if (known) continue;
    SwitchTabEvent event{target.target_id};
    // The switch must be dispatched before current_page() is asked below, so that the address
    // reported is that of the new tab. If there is no current page then, the note names the tab by
    // its id.
    const std::string id = co_await context.browser.event_bus().dispatch(event);
    std::string url = id;
    if (Page* page = context.browser.current_page()) {
      co_await page->wait_until_settled();
      url = co_await page->url();
    }
    co_return "\nThis opened a new tab, which is now your current tab: " + url;
  }
  co_return std::string();
}

}  // namespace

net::awaitable<ActionResult> click_element(const Json& params, ToolContext& context) {
  Page& page = current_page(context);
  const auto& element = element_at(context, params);
  const auto handle = co_await ElementHandle::resolve(page, element);
  const Json probe = co_await handle.call(element_click_point_js);
  // An answer without ok counts as a refusal. The special cases come first because their messages
  // tell the model what to do instead; the general one passes on the script's reason.
  if (!probe.value("ok", false)) {
    const std::string refuse = probe.value("refuse", std::string());
    if (refuse == "select") {
      co_return ActionResult::failure(describe(element) +
                                      " is a dropdown; use select_dropdown_option with its index and the option's text");
    }
    if (refuse == "file") co_return ActionResult::failure(describe(element) + " is a file upload field and cannot be clicked");
    if (probe.contains("covered_by")) {
      co_return ActionResult::failure("Could not click " + describe(element) + ": it is covered by " +
                                      probe["covered_by"].get<std::string>() +
                                      ". Close what covers it (a dialog, a banner) or scroll, then try again.");
    }
    co_return ActionResult::failure("Could not click " + describe(element) + ": " + probe.value("reason", std::string("unknown reason")));
  }
  double x = probe.value("x", 0.0);
  double y = probe.value("y", 0.0);
  // The script measures inside the element's own frame, but the mouse events go to the page's
  // session. A point at 20, 30 in a frame whose content starts at 100, 200 must be clicked at 120,
  // 230.
  if (handle.in_out_of_process_frame(page)) {
    const auto [dx, dy] = co_await frame_offset(page, element.ref.target_id);
    x += dx;
    y += dy;
  }
  // Both are recorded before the click. Taken later, they could already include the tab or the
  // navigation that the click caused, and neither would be noticed.
  const auto tabs_before = context.browser.page_targets();
  const auto navigations = page.navigation_count();
  co_await mouse_click(page.session(), x, y);

  std::string note;
  // Starts as true so that an exception from the check, which is taken as a navigation, does not
  // lead to a second click.
  bool arrived = true;
  try {
    const Json seen = co_await handle.call(element_click_seen_js);
    arrived = seen.is_boolean() && seen.get<bool>();
  } catch (const std::exception&) {
    // The element's document went away: the click navigated.
  }
  // The script click is used only if the element saw no click and the page has not navigated
  // since. Otherwise an action that already worked could be carried out twice.
  if (!arrived && page.navigation_count() == navigations) {
    // Something swallowed the mouse click (an invisible layer, a handler that stopped it); the
    // element's own click() still does what it is for, and the model is told.
    co_await handle.call(element_script_click_js);
    note = "\nThe mouse click did not reach the element, so it was clicked by script instead.";
  }
  // Waiting first gives the page time to show its dialogs and open its tab before the two notes
  // below are collected.
  co_await page.wait_until_settled();
  note += dialog_notes(page);
  note += co_await follow_new_tab(context, tabs_before);
  co_return ActionResult::kept("Clicked " + describe(element) + note);
}

net::awaitable<ActionResult> input_text(const Json& params, ToolContext& context) {
  Page& page = current_page(context);
  const auto& element = element_at(context, params);
  const std::string text = params.value("text", std::string());
  const auto handle = co_await ElementHandle::resolve(page, element);
  const Json prepared = co_await handle.call(element_focus_for_typing_js);
  // The script has to confirm that the element can take text; until then no key or text is sent.
  if (!prepared.value("ok", false)) {
    co_return ActionResult::failure("Cannot type into " + describe(element) + ": " + prepared.value("reason", std::string()));
  }
  // Input goes to the renderer that owns the field (the tab, or an out-of-process frame).
  const cdp::Session& input = handle.session();
  // Empty text means clearing the field. There is nothing to insert, so a press and release of the
  // Delete key is sent instead.
  if (text.empty()) {
    static constexpr const char* steps[] = {"rawKeyDown", "keyUp"};
    for (const char* type : steps) {
      const Json key{{"type", type}, {"key", "Delete"}, {"code", "Delete"}, {"windowsVirtualKeyCode", 46}};
      co_await input.send("Input.dispatchKeyEvent", key, input_timeout);
    }
  } else {
    const Json insert{{"text", text}};
    co_await input.send("Input.insertText", insert, input_timeout);
  }
  // The field is read back because a page may reject or rewrite input. An answer that is not a
  // string counts as empty.
  const Json value = co_await handle.call(element_value_js);
  const std::string shown = value.is_string() ? value.get<std::string>() : std::string();
  const bool secret = prepared.value("secret", false);
  std::string result = text.empty() ? "Cleared " + describe(element)
                                    : "Typed " + std::to_string(text.size()) + " characters into " + describe(element);
  // The comparison is skipped for elements the script marks as editable. For others, typing 123456
  // into a field that keeps four digits reports that it now shows "1234", while a field left empty
  // is a failure.
  if (shown != text && !prepared.value("editable", false)) {
    if (shown.empty()) {
      co_return ActionResult::failure("Typing into " + describe(element) + " did not change it; the field is still empty");
    }
    // The value of a field marked secret is not repeated in the result; the model learns only that
    // it differs.
    result += secret ? "\nThe field does not hold exactly the text given (it may limit or reformat input)."
                     : "\nThe field now shows \"" + shown + "\" (it limits or reformats input).";
  }
  co_return ActionResult::kept(result + dialog_notes(page));
}

net::awaitable<ActionResult> select_dropdown_option(const Json& params, ToolContext& context) {
  Page& page = current_page(context);
  const auto& element = element_at(context, params);
  const std::string text = params.value("text", std::string());
  const auto handle = co_await ElementHandle::resolve(page, element);
  Json arguments = Json::array();
  // The text travels as an argument and not as part of the script's source, so quotes in it need
  // no escaping.
  arguments.push_back(text);
  const Json answer = co_await handle.call(select_option_js, std::move(arguments));
  if (!answer.value("ok", false)) {
    std::string message = "Cannot select \"" + text + "\" in " + describe(element) + ": " + answer.value("reason", std::string());
    // The available options are added to the failure so that the model can try again with a text
    // that exists.
    if (answer.contains("options")) {
      message += ". The options are:";
      for (const auto& option : answer["options"]) message += " \"" + option.get<std::string>() + "\"";
    }
    co_return ActionResult::failure(message);
  }
  co_await page.wait_until_settled();
  // Reports the option the script says it selected, which may differ from the requested text; that
  // text is used only if the script names none.
  co_return ActionResult::kept("Selected \"" + answer.value("selected", text) + "\" in " + describe(element) + dialog_notes(page));
}

}  // namespace qm::browser_agent::actions
