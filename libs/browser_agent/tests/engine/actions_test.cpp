// The default actions on the test pages, in real headless Chromium.
#include <gtest/gtest.h>

#include "live_browser.hpp"
#include "qm/browser_agent/dom/page_state.hpp"
#include "qm/browser_agent/tools/default_tools.hpp"

namespace qm::browser_agent::testing {
namespace {

// Runs tools the way the agent would but without a model: index_of() finds an element's index by
// its label in the last state read, and act() hands that index to the tool's handler. Once the
// page has changed, a test reads again before it acts by index. open() has to come first, since
// read() dereferences the current page.
class Actions : public LiveBrowserTest {
 protected:
  // Reads the page state, as the agent does before the model chooses.
  const dom::SerializedPage& read() {
    state_ = run(read_page_state(*session().current_page(), PageStateOptions{.screenshot = false}));
    return state_.dom;
  }
  // The index of the element whose line contains the text; fails the test when there is none.
  int index_of(const std::string& text) {
    // The first match wins, so the text has to be specific enough for the page. Where a label
    // appears twice, as in frames.html, a test gathers the indices itself.
    for (const auto& element : state_.dom.elements) {
      if (element.label.find(text) != std::string::npos) return element.index;
    }
    ADD_FAILURE() << "no element with \"" << text << "\" in:\n" << state_.dom.text;
    return -1;
  }
  // Calls the handler directly, with the last state read as its page state. A refusal can come
  // back in two ways: as a result with error set, or as an exception that run() lets through,
  // which is why some tests below use EXPECT_THROW.
  ActionResult act(const std::string& name, nlohmann::json params) {
    const Tool* tool = registry_.find(name);
    EXPECT_NE(tool, nullptr) << name;
    ToolContext context{.browser = session(), .page = session().current_page(), .page_state = &state_.dom};
    EXPECT_FALSE(registry_.check_parameters(*tool, params).has_value());
    return run(tool->handler(params, context));
  }
  // Reads the state, then acts on the element named by its text.
  ActionResult act_on(const std::string& name, const std::string& element, nlohmann::json params = nlohmann::json::object()) {
    read();
    // Must follow read(), because the label is looked up in state_. params is a copy, so adding
    // the index leaves the caller's object alone.
    params["index"] = index_of(element);
    return act(name, std::move(params));
  }

  ToolRegistry registry_ = default_tool_registry();
  PageState state_;
};

TEST_F(Actions, FillsFrameworkControlledFormAndSubmits) {
  open("form.html");
  EXPECT_FALSE(act_on("input_text", "Full name", {{"text", "Ada Lovelace"}}).error);
  EXPECT_FALSE(act_on("input_text", "Email", {{"text", "ada@example.com"}}).error);
  EXPECT_FALSE(act_on("select_dropdown_option", "Country", {{"text", "France"}}).error);
  // The tool is given the visible label France while the page reports the option's value fr, so
  // the choice also reached the page's change handling.
  EXPECT_EQ(text_of("#result"), "Country changed to fr");
  EXPECT_FALSE(act_on("click_element", "I accept the terms").error);
  EXPECT_FALSE(act_on("input_text", "Notes", {{"text", "Call after six"}}).error);
  const auto submitted = act_on("click_element", "Create account");
  EXPECT_FALSE(submitted.error) << *submitted.error;
  // The page's own state saw every change, so the framework would too.
  EXPECT_EQ(text_of("#result"),
            "Submitted: Ada Lovelace | ada@example.com | fr | terms=true | notes=Call after six");
  // The page state shows the live values.
  read();
  EXPECT_NE(state_.dom.text.find("<email value=ada@example.com>Email"), std::string::npos) << state_.dom.text;
  EXPECT_NE(state_.dom.text.find("<checkbox checked>I accept the terms"), std::string::npos) << state_.dom.text;
}

TEST_F(Actions, TypingReplacesTheFieldAndAnEmptyTextClearsIt) {
  open("form.html");
  act_on("input_text", "Email", {{"text", "first@example.com"}});
  act_on("input_text", "Email", {{"text", "second@example.com"}});
  EXPECT_EQ(evaluate("document.getElementById('email').value"), "second@example.com");
  const auto cleared = act_on("input_text", "Email", {{"text", ""}});
  EXPECT_FALSE(cleared.error);
  EXPECT_EQ(evaluate("document.getElementById('email').value"), "");
}

// A field that cuts what is typed: the model is told what it kept, except in a password field,
// whose content never goes into what the model reads.
TEST_F(Actions, SaysWhatACuttingFieldKeptButNeverRepeatsAPassword) {
  open("login.html");
  // Cut to 4 characters, the password typed below becomes corr.
  evaluate("document.querySelectorAll('input').forEach((field) => { field.maxLength = 4; })");
  const auto email = act_on("input_text", "Email", {{"text", "ada@example.test"}});
  EXPECT_NE(email.text.find("\"ada@\""), std::string::npos) << email.text;
  const auto password = act_on("input_text", "Password", {{"text", "correct horse"}});
  EXPECT_FALSE(password.error);
  // Shows that the field did take text and cut it; without this, the check below would also pass
  // if nothing had been typed.
  EXPECT_EQ(evaluate("document.getElementById('password').value"), "corr");
  EXPECT_EQ(password.text.find("corr"), std::string::npos) << password.text;
}

TEST_F(Actions, RefusesWhatACommandCannotDoAndSaysWhatToUseInstead) {
  open("form.html");
  const auto select_click = act_on("click_element", "Country");
  ASSERT_TRUE(select_click.error);
  EXPECT_NE(select_click.error->find("select_dropdown_option"), std::string::npos);
  const auto missing = act_on("select_dropdown_option", "Country", {{"text", "Atlantis"}});
  ASSERT_TRUE(missing.error);
  EXPECT_NE(missing.error->find("\"Japan\""), std::string::npos) << *missing.error;
  read();
  // An index that is not on the page raises an exception from the handler instead of giving a
  // result with error set.
  EXPECT_THROW(act("click_element", {{"index", 999}}), std::runtime_error);
  const auto into_button = act_on("input_text", "Create account", {{"text", "x"}});
  EXPECT_TRUE(into_button.error);
}

// text_of() uses document.querySelector, which does not look inside shadow roots, so #result sits
// in the outer document and shows the outcome of the actions inside.
TEST_F(Actions, ReachesIntoNestedShadowRoots) {
  open("shadow.html");
  EXPECT_FALSE(act_on("input_text", "Search terms", {{"text", "red shoes"}}).error);
  EXPECT_FALSE(act_on("click_element", "Search now").error);
  EXPECT_EQ(text_of("#result"), "Searched for: red shoes");
}

TEST_F(Actions, ReachesIntoSameOriginAndCrossOriginFrames) {
  open("frames.html");
  read();
  // Two frames with the same content: the first pair of indices is the same-origin frame.
  std::vector<int> notes;
  std::vector<int> buttons;
  // Both pairs come from one read, because index_of() would return just the first frame's element.
  // The indices stay in use across four actions without a new read.
  for (const auto& element : state_.dom.elements) {
    if (element.label.find("Frame note") != std::string::npos) notes.push_back(element.index);
    if (element.label.find("Press in frame") != std::string::npos) buttons.push_back(element.index);
  }
  ASSERT_EQ(notes.size(), 2u) << state_.dom.text;
  ASSERT_EQ(buttons.size(), 2u);
  // A different word per frame, apples for the same-origin one and pears for the cross-origin one,
  // so an action that landed in the wrong frame would show in the results.
  for (int frame = 0; frame < 2; ++frame) {
    const std::string word = frame == 0 ? "apples" : "pears";
    const auto typed = act("input_text", {{"index", notes[static_cast<std::size_t>(frame)]}, {"text", word}});
    EXPECT_FALSE(typed.error) << *typed.error;
    const auto clicked = act("click_element", {{"index", buttons[static_cast<std::size_t>(frame)]}});
    EXPECT_FALSE(clicked.error) << *clicked.error;
  }
  // The results are inside the frames, out of reach of text_of(), which searches the top document;
  // the page state covers them.
  read();
  EXPECT_NE(state_.dom.text.find("same pressed with apples"), std::string::npos) << state_.dom.text;
  EXPECT_NE(state_.dom.text.find("cross pressed with pears"), std::string::npos) << state_.dom.text;
}

TEST_F(Actions, ModalHidesWhatIsBehindItUntilClosed) {
  open("modal.html");
  read();
  // The bracket and tag are part of the search, so it is the button as an element with an index
  // that must be missing, not the words as such.
  EXPECT_EQ(state_.dom.text.find("]<button>Buy now"), std::string::npos) << state_.dom.text;
  EXPECT_FALSE(act_on("click_element", "Accept cookies").error);
  EXPECT_EQ(text_of("#result"), "Accepted");
  EXPECT_FALSE(act_on("click_element", "Buy now hidden behind").error);
  EXPECT_EQ(text_of("#result"), "Covered button clicked");
}

// An open alert or confirm blocks the page's script until it is answered. The changed #result
// therefore shows that the dialog was dealt with, and the true from confirm that it was accepted.
TEST_F(Actions, DialogsNeverHangAndAreReported) {
  open("alert.html");
  const auto alert = act_on("click_element", "Show alert");
  ASSERT_FALSE(alert.error);
  EXPECT_NE(alert.text.find("alert dialog appeared saying \"Saved!\""), std::string::npos) << alert.text;
  EXPECT_EQ(text_of("#result"), "After alert");
  const auto confirm = act_on("click_element", "Delete");
  EXPECT_NE(confirm.text.find("Delete it?"), std::string::npos) << confirm.text;
  EXPECT_EQ(text_of("#result"), "Confirm said true");
}

TEST_F(Actions, ClickThatNavigatesWaitsForTheNewPage) {
  Page& page = open("navigate.html");
  // Taken before the click for comparison. There is no wait between click and check: the tool
  // itself has to return after the navigation.
  const auto before = page.navigation_count();
  EXPECT_FALSE(act_on("click_element", "Continue to target").error);
  EXPECT_GT(page.navigation_count(), before);
  EXPECT_EQ(run(page.title()), "Target page");
  EXPECT_FALSE(act("go_back", nlohmann::json::object()).error);
  EXPECT_EQ(run(page.title()), "Navigate on click");
}

TEST_F(Actions, LinkToANewTabMovesTheAgentThereInTheBackground) {
  open("tabs.html");
  auto focus_events = std::make_shared<std::vector<std::string>>();
  auto& handlers = session().event_bus().focus_changed_handlers();
  handlers.add("test.focus", [focus_events](const AgentFocusChangedEvent& event) -> net::awaitable<void> {
    focus_events->push_back(event.target_id);
    co_return;
  });
  // The session outlives this test, so the handler must go even when an ASSERT returns early; the
  // destructor takes care of that on each way out.
  struct Remove {
    HandlerList<AgentFocusChangedEvent, void>& handlers;
    ~Remove() { handlers.remove("test.focus"); }
  } remove{handlers};
  const auto opener = *session().agent_target_id();
  const auto clicked = act_on("click_element", "Open the target in a new tab");
  ASSERT_FALSE(clicked.error) << *clicked.error;
  EXPECT_NE(clicked.text.find("new tab"), std::string::npos) << clicked.text;
  const auto now = session().agent_target_id();
  ASSERT_TRUE(now);
  EXPECT_NE(*now, opener);
  EXPECT_EQ(*focus_events, std::vector<std::string>{*now});
  EXPECT_EQ(run(session().current_page()->title()), "Target page");
}

TEST_F(Actions, ScrollsTheLongPageAndReportsWhatIsLeft) {
  open("long.html");
  read();
  EXPECT_EQ(state_.dom.pixels_above, 0);
  const auto down = act("scroll_down", nlohmann::json::object());
  ASSERT_FALSE(down.error);
  EXPECT_NE(down.text.find("px below"), std::string::npos);
  read();
  EXPECT_GT(state_.dom.pixels_above, 0);
  // Far more than the page is long: the scroll stops at the end, leaving 0 pixels below.
  act("scroll_down", {{"pixels", 100000}});
  read();
  EXPECT_EQ(state_.dom.pixels_below, 0);
  EXPECT_FALSE(act_on("click_element", "Load more").error);
  EXPECT_EQ(text_of("#result"), "Bottom reached");
  const auto at_end = act("scroll_down", nlohmann::json::object());
  EXPECT_NE(at_end.text.find("already at the bottom"), std::string::npos) << at_end.text;
}

TEST_F(Actions, SendsKeysToTheFocusedField) {
  open("form.html");
  act_on("input_text", "Full name", {{"text", "abc"}});
  // A blank separates strokes and a plus joins keys pressed together: two Backspaces turn abc into
  // a, then Control+A selects the rest and Delete empties the field. The unknown modifier Hyper
  // gives an error result.
  EXPECT_FALSE(act("send_keys", {{"keys", "Backspace Backspace"}}).error);
  EXPECT_EQ(evaluate("document.getElementById('full-name').value"), "a");
  EXPECT_FALSE(act("send_keys", {{"keys", "Control+A Delete"}}).error);
  EXPECT_EQ(evaluate("document.getElementById('full-name').value"), "");
  EXPECT_TRUE(act("send_keys", {{"keys", "Hyper+Q"}}).error);
}

TEST_F(Actions, RefusesAddressesThatAreNotWebPages) {
  open("target.html");
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,hi", "chrome://settings"}) {
    EXPECT_THROW(act("go_to_url", {{"url", url}}), std::runtime_error) << url;
  }
  EXPECT_EQ(run(session().current_page()->title()), "Target page");
}

}  // namespace
}  // namespace qm::browser_agent::testing
