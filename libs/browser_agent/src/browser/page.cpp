#include "qm/browser_agent/browser/page.hpp"

#include <algorithm>
#include <stdexcept>

#include "json_text.hpp"
#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/log.hpp"

namespace qm::browser_agent {

namespace {

const log::Logger log{"browser_agent.page"};

using cdp::Json;

// After an action, a navigation it caused has usually begun within this time.
constexpr std::chrono::milliseconds navigation_grace{150};

}  // namespace

// Shared with the event handlers, which may outlive a call but never the Page (the
// subscriptions end with it).
struct Page::State {
  std::vector<cdp::Session> frames;
  std::vector<cdp::Subscription> subscriptions;
  std::vector<DialogRecord> dialogs;
  std::uint64_t navigations = 0;
  bool loading = false;
  std::string main_frame_id;
};

Page::Page(cdp::Session session) : session_(std::move(session)), state_(std::make_shared<State>()) {
  state_->main_frame_id = session_.target_id();  // a tab's main frame id is its target id
}

Page::~Page() = default;

void Page::subscribe(net::asio::any_io_executor executor) {
  auto state = state_;
  auto connection = session_.connection().shared_from_this();
  const std::string page_session = session_.session_id();
  const auto on = [&](std::string method, cdp::EventHandler handler) {
    state->subscriptions.push_back(session_.subscribe(std::move(method), std::move(handler)));
  };
  on("Page.frameStartedLoading", [state](const cdp::Event& event) {
    if (text_member(event.params, "frameId") == state->main_frame_id) state->loading = true;
  });
  on("Page.frameStoppedLoading", [state](const cdp::Event& event) {
    if (text_member(event.params, "frameId") == state->main_frame_id) state->loading = false;
  });
  on("Page.frameNavigated", [state](const cdp::Event& event) {
    const auto frame = event.params.value("frame", Json::object());
    if (!frame.contains("parentId")) ++state->navigations;
  });
  on("Page.navigatedWithinDocument", [state](const cdp::Event& event) {
    if (text_member(event.params, "frameId") == state->main_frame_id) ++state->navigations;
  });
  // A dialog blocks its page, including the input event that opened it, until it is answered.
  // Answering from here (without waiting on anyone) keeps every command flowing; the agent is
  // told what the dialog said.
  on("Page.javascriptDialogOpening", [state, connection, page_session, executor](const cdp::Event& event) {
    DialogRecord record{text_member(event.params, "type"), text_member(event.params, "message"), true};
    state->dialogs.push_back(record);
    Json params{{"accept", true}};
    if (record.type == "prompt") params["promptText"] = text_member(event.params, "defaultPrompt");
    net::asio::co_spawn(
        executor,
        [connection, page_session, params]() -> net::awaitable<void> {
          try {
            co_await connection->send("Page.handleJavaScriptDialog", params, page_session, std::chrono::seconds(5));
          } catch (const cdp::CdpError& failure) {
            log.warning("Could not answer a JavaScript dialog: %s", failure.what());
          }
        },
        net::asio::detached);
  });
  on("Target.attachedToTarget", [state, connection](const cdp::Event& event) {
    const auto info = event.params.value("targetInfo", Json::object());
    if (text_member(info, "type") != "iframe") return;
    state->frames.emplace_back(connection, text_member(info, "targetId"), text_member(event.params, "sessionId"));
  });
  on("Target.detachedFromTarget", [state](const cdp::Event& event) {
    const auto session_id = text_member(event.params, "sessionId");
    std::erase_if(state->frames, [&](const cdp::Session& frame) { return frame.session_id() == session_id; });
  });
}

net::awaitable<void> Page::prepare() {
  subscribe(co_await net::asio::this_coro::executor);
  const Json none = Json::object();
  co_await session_.send("Page.enable", none);
  const Json lifecycle{{"enabled", true}};
  co_await session_.send("Page.setLifecycleEventsEnabled", lifecycle);
  // Iframes of other sites run in their own renderer: attach to them as they appear, flat, so
  // their nodes can be read and acted on through their own sessions.
  const Json auto_attach{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}};
  co_await session_.send("Target.setAutoAttach", auto_attach);
  // A background tab is not focused; without this, focus() and input events in it are ignored.
  const Json focus{{"enabled", true}};
  co_await session_.send("Emulation.setFocusEmulationEnabled", focus);
}

const cdp::Session& Page::session_for(const std::string& target_id) const {
  for (const auto& frame : state_->frames) {
    if (frame.target_id() == target_id) return frame;
  }
  return session_;
}

std::vector<cdp::Session> Page::frame_sessions() const { return state_->frames; }

net::awaitable<Json> Page::evaluate(std::string expression, std::chrono::milliseconds timeout) const {
  const Json params{{"expression", std::move(expression)},
                    {"returnByValue", true},
                    {"awaitPromise", true},
                    {"timeout", timeout.count()}};
  const Json answer = co_await session_.send("Runtime.evaluate", params, timeout + std::chrono::seconds(1));
  if (const auto thrown = answer.find("exceptionDetails"); thrown != answer.end()) {
    const auto description = thrown->value("exception", Json::object()).value("description", std::string());
    throw std::runtime_error("script failed in the page: " +
                             (description.empty() ? thrown->value("text", std::string("exception")) : description));
  }
  co_return answer.value("result", Json::object()).value("value", Json());
}

net::awaitable<std::string> Page::url() const {
  const Json value = co_await evaluate("location.href");
  co_return value.is_string() ? value.get<std::string>() : std::string();
}

net::awaitable<std::string> Page::title() const {
  const Json value = co_await evaluate("document.title");
  co_return value.is_string() ? value.get<std::string>() : std::string();
}

net::awaitable<void> Page::navigate(const std::string& url, std::chrono::milliseconds limit) {
  const Json params{{"url", url}};
  const Json answer = co_await session_.send("Page.navigate", params);
  if (const auto error = text_member(answer, "errorText"); !error.empty()) {
    throw std::runtime_error("could not open " + url + ": " + error);
  }
  // The browser reports the start of loading before it answers; a page that has already
  // finished loading by then has cleared the flag again.
  co_await wait_until_settled(limit);
}

net::awaitable<void> Page::wait_until_settled(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const auto started = state_->navigations;
  co_await net::sleep_for(std::chrono::milliseconds(30));
  if (!state_->loading && state_->navigations == started) {
    co_await net::sleep_for(navigation_grace);
  }
  while (state_->loading && std::chrono::steady_clock::now() < until) {
    co_await net::sleep_for(std::chrono::milliseconds(25));
  }
}

std::uint64_t Page::navigation_count() const { return state_->navigations; }

std::vector<DialogRecord> Page::take_dialogs() {
  std::vector<DialogRecord> dialogs;
  dialogs.swap(state_->dialogs);
  return dialogs;
}

}  // namespace qm::browser_agent
