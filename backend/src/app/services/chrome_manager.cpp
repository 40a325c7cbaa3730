/*
 * Keeps at most one browser connection and moves it between disconnected, attached and launched.
 * `connect` and `disconnect` first take a turn through `busy_`, so they never overlap; `connect`
 * then keeps the connection in place, attaches to a running browser or launches an instance. The
 * liveness check takes no turn, so code that waits must expect `connection_` to be dropped
 * meanwhile. `generation_` rises whenever a connection is stored or dropped, which lets a waiting
 * check notice the change.
 */
#include "app/services/chrome_manager.hpp"

#include <chrono>

#include "app/services/devtools_discovery.hpp"
#include "app/services/process_table.hpp"
#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace {

namespace net = qm::net;

namespace browser_agent = qm::browser_agent;
using namespace std::chrono_literals;
const qm::log::Logger log{"app.services.chrome_manager"};

// A waiting connect or disconnect looks at the flag at this interval, so it may start up to about
// 50 ms after the previous one ends.
constexpr auto turn_poll = 50ms;
constexpr auto restore_timeout = 5s;

std::string shown(const std::optional<std::string>& text) { return text ? *text : "none"; }

// Starting a session can leave new-tab pages blank; they get the new-tab page back. Best effort:
// the first failure ends it without a word.
net::awaitable<void> restore_new_tab_pages(browser_agent::BrowserSession& session) {
  try {
    for (const browser_agent::PageTarget& page : session.page_targets()) {
      // Runs after attaching as well as after launching, so pages that already show something must
      // be left alone.
      if (page.url != "about:blank") continue;
      const browser_agent::cdp::Session target = co_await session.session_for_target(page.target_id);
      const browser_agent::cdp::Json navigate{{"url", "chrome://newtab"}};
      co_await target.send("Page.navigate", navigate, restore_timeout);
    }
  } catch (const std::exception&) {
  }
}

// Errors from `start` reach the caller, which turns them into an attach or launch failure; trouble
// with the new-tab pages does not fail the session.
net::awaitable<std::shared_ptr<browser_agent::BrowserSession>> start_session(const std::string& cdp_url) {
  auto session = std::make_shared<browser_agent::BrowserSession>(cdp_url, browser_agent::BrowserSessionOptions{.keep_alive = true});
  co_await session->start();
  co_await restore_new_tab_pages(*session);
  co_return session;
}

}  // namespace

// The match is exact and case-sensitive: "Auto" and the empty string both give nothing.
std::optional<ConnectMode> parse_connect_mode(std::string_view text) {
  if (text == "auto") return ConnectMode::automatic;
  if (text == "attach") return ConnectMode::attach;
  if (text == "relaunch") return ConnectMode::relaunch;
  return std::nullopt;
}

std::string_view connect_mode_name(ConnectMode mode) {
  // Without a default label the compiler can warn when a mode is added but not handled here.
  switch (mode) {
    case ConnectMode::attach:
      return "attach";
    case ConnectMode::relaunch:
      return "relaunch";
    case ConnectMode::automatic:
      break;
  }
  return "auto";
}

std::string_view connection_mode_name(ConnectionMode mode) {
  return mode == ConnectionMode::attached ? "attached" : "launched";
}

// Held by the connect or disconnect whose turn it is.
class ChromeManager::Turn {
 public:
  explicit Turn(bool& busy) : busy_(&busy) { *busy_ = true; }
  // The moved-from turn gives up its pointer; otherwise its destructor would clear the flag while
  // the new holder is still working.
  Turn(Turn&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) {}
  Turn& operator=(Turn&&) = delete;
  ~Turn() {
    if (busy_) *busy_ = false;
  }

 private:
  bool* busy_;
};

// `detect_` is declared before `browser_info_` in the class and so is initialised first; swapping
// the two members would call a detector that does not exist yet.
ChromeManager::ChromeManager(BrowserDetector detect, std::optional<std::string> chrome_profile)
    : detect_(std::move(detect)), chrome_profile_(std::move(chrome_profile)), browser_info_(detect_()) {
  if (browser_info_) {
    log.info("Using browser: %s", browser_info_->name);
  } else {
    log.warning("Could not detect a Chromium-based default browser");
  }
}

ChromeManager::~ChromeManager() = default;

// Nothing waits between seeing the flag clear and setting it in `Turn`, so on the single event
// loop two waiters can't both get through. Waiters are not queued: whichever polls first after the
// release goes next.
net::awaitable<ChromeManager::Turn> ChromeManager::wait_turn() {
  while (busy_) co_await net::sleep_for(turn_poll);
  co_return Turn(busy_);
}

// Goes from cheap to costly: the process and the open session are checked first, and the endpoint
// is probed over the network only if both look alive.
net::awaitable<bool> ChromeManager::is_connected() {
  if (!connection_) co_return false;
  // Remembered before the probe. If a connect replaces the connection meanwhile, the drop and the
  // new connection each add one, say from 7 to 9, and the probe's verdict on the old endpoint is
  // ignored.
  const std::uint64_t generation = generation_;
  // Refers into `connection_`, so it must not be used after a wait, when another call may have
  // reset or replaced the connection.
  const Connection& current = *connection_;
  const bool process_gone = current.launched && current.launched->process && current.launched->process->poll();
  if (process_gone || !current.session->is_connected()) {
    co_await mark_disconnected();
    co_return false;
  }
  const EndpointState endpoint = co_await check_cdp_endpoint(current.cdp_url);
  // A connect or disconnect ran while the probe waited: its outcome is the current answer.
  if (generation != generation_) co_return connection_.has_value();
  // A browser too busy to answer within the second is still there (its process runs and its
  // DevTools connection is open); only an endpoint that refuses or answers wrongly is gone.
  if (endpoint == EndpointState::gone) {
    co_await mark_disconnected();
    co_return false;
  }
  co_return true;
}

std::shared_ptr<browser_agent::BrowserSession> ChromeManager::browser() const {
  if (!connection_) throw ChromeManagerError("Browser is not connected. Call connect() first.");
  return connection_->session;
}

std::optional<std::string> ChromeManager::profile() const {
  return connection_ ? connection_->profile : std::nullopt;
}

std::optional<ConnectionMode> ChromeManager::connection_mode() const {
  return connection_ ? std::optional<ConnectionMode>(connection_->mode) : std::nullopt;
}

std::optional<std::string> ChromeManager::browser_name() const {
  return browser_info_ ? std::optional<std::string>(browser_info_->name) : std::nullopt;
}

// Keeping the old result when detection finds nothing means a passing failure does not lose a
// browser that was found earlier.
void ChromeManager::refresh_browser_info() {
  if (auto detected = detect_()) {
    browser_info_ = std::move(detected);
    log.info("Using browser: %s", browser_info_->name);
  }
}

net::awaitable<bool> ChromeManager::is_browser_running() const {
  if (!browser_info_) co_return false;
  co_return !(co_await find_processes(browser_info_->process_pattern)).empty();
}

net::awaitable<std::optional<std::string>> ChromeManager::find_existing_endpoint() const {
  return discover_cdp_endpoint(browser_info_);
}

std::vector<BrowserProfile> ChromeManager::list_profiles() const {
  if (!browser_info_) return {};
  return list_browser_profiles(browser_info_->user_data_dir);
}

// Holds its turn to the end, including when it throws, since the `Turn` is released by its
// destructor. An existing connection is kept only by the early returns below; in relaunch mode it
// is always dropped first.
net::awaitable<void> ChromeManager::connect(std::optional<std::string> profile, ConnectMode mode) {
  const Turn turn = co_await wait_turn();
  refresh_browser_info();
  const bool named = profile && !profile->empty();
  // The request wins, then the configured profile, then "Default"; empty strings count as not
  // given. With "Profile 2" configured, a request for "" selects "Profile 2".
  const std::string selected = named                                        ? *profile
                               : chrome_profile_ && !chrome_profile_->empty() ? *chrome_profile_
                                                                              : "Default";
  const std::string display_name = browser_info_ ? browser_info_->name : "Browser";
  log.info("Connect requested (mode=%s, requested_profile=%s)", std::string(connect_mode_name(mode)), shown(profile));

  if (connection_) {
    if (mode == ConnectMode::attach) {
      log.info("Browser already connected, skipping");
      co_return;
    }
    if (mode == ConnectMode::automatic && connection_->mode == ConnectionMode::attached && !named) {
      log.info("Browser already connected via existing session, skipping");
      co_return;
    }
    // An attached connection has no profile and never matches here; this keeps a launched one,
    // such as "Default" when "Default" is wanted again.
    if (mode == ConnectMode::automatic && connection_->profile == selected) {
      log.info("Browser already connected, skipping");
      co_return;
    }
    log.info("Switching profile from %s to %s", shown(connection_->profile), selected);
    co_await disconnect_in_turn();
  }

  // Asked after any disconnect, so that the answer reflects the state once the old connection has
  // been released.
  const bool running = co_await is_browser_running();
  std::optional<std::string> attach_error;
  if (running && mode != ConnectMode::relaunch) {
    if (co_await try_attach(attach_error)) co_return;
  }
  // Attach mode never goes on to launch. `attach_error` tells an endpoint that was found but
  // failed from having no browser or endpoint to try, and the user gets a different message for
  // each.
  if (mode == ConnectMode::attach) {
    if (attach_error) {
      throw ChromeManagerError("Could not attach to running " + display_name + ": " + *attach_error + ". Close " +
                               display_name + " and use relaunch, or start " + display_name +
                               " with remote debugging enabled.");
    }
    throw ChromeManagerError("No debuggable " + display_name + " session found. Start " + display_name +
                             " with remote debugging enabled, or close it and use relaunch.");
  }
  if (running) {
    if (mode == ConnectMode::automatic) {
      log.info("Attach unavailable; launching isolated instance in auto mode.");
    } else {
      log.info("Launching isolated %s instance (existing browser left running)", display_name);
    }
  }
  co_await launch(display_name, selected, mode);
}

// Returns false in two ways: with `attach_error` untouched when there is no endpoint, and with it
// filled when the session could not start. Neither changes `connection_`.
net::awaitable<bool> ChromeManager::try_attach(std::optional<std::string>& attach_error) {
  const auto endpoint = co_await find_existing_endpoint();
  if (!endpoint) co_return false;
  log.info("Attempting to attach to running browser via CDP (%s)", *endpoint);
  std::shared_ptr<browser_agent::BrowserSession> session;
  try {
    session = co_await start_session(*endpoint);
  } catch (const std::exception& failure) {
    attach_error = failure.what();
  }
  if (!session) {
    log.warning("Attach attempt failed: %s", *attach_error);
    co_return false;
  }
  // No profile is recorded, and without a launched browser there is nothing to release when this
  // connection is dropped.
  connection_ = Connection{session, ConnectionMode::attached, std::nullopt, *endpoint, std::nullopt};
  ++generation_;
  log.info("Browser attached via existing CDP endpoint %s", *endpoint);
  co_return true;
}

net::awaitable<void> ChromeManager::launch(const std::string& display_name, const std::string& profile,
                                           ConnectMode mode) {
  const auto started = std::chrono::steady_clock::now();
  // Lives outside the `try` so that a browser which started, but whose session then failed, is
  // still here to be released below. If the launch itself failed, it stays empty.
  std::optional<LaunchedBrowser> launched;
  std::shared_ptr<browser_agent::BrowserSession> session;
  std::optional<std::string> failure;
  try {
    launched.emplace(co_await launch_browser(browser_info_, profile));
    session = co_await start_session(launched->cdp_url);
  } catch (const std::exception& error) {
    // Only the message is kept, because C++ does not allow `co_await` inside a catch handler and
    // the clean-up has to wait.
    failure = error.what();
  }
  if (failure) {
    if (launched) co_await release_launched_browser(std::move(*launched));
    throw ChromeManagerError(display_name + " launch failed: " + *failure);
  }
  const std::optional<std::string> connected_profile =
      is_dia(*browser_info_) ? std::nullopt : std::optional<std::string>(profile);
  // Copied out because `launched` is moved into the connection, while the log line still needs the
  // address.
  const std::string cdp_url = launched->cdp_url;
  connection_ = Connection{session, ConnectionMode::launched, connected_profile, cdp_url, std::move(launched)};
  ++generation_;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  log.info("Browser connected via CDP in %.2fs (mode=%s, profile=%s, cdp=%s)", elapsed.count(),
           std::string(connect_mode_name(mode)), connected_profile.value_or("running-session"), cdp_url);
}

net::awaitable<void> ChromeManager::disconnect() {
  const Turn turn = co_await wait_turn();
  co_await disconnect_in_turn();
}

// For callers that already hold the turn. If `connect` called `disconnect` instead, it would wait
// forever for its own turn to end.
net::awaitable<void> ChromeManager::disconnect_in_turn() {
  if (connection_) {
    // Our own reference keeps the session alive during the stop, even if a liveness check drops
    // the connection in the meantime.
    const auto session = connection_->session;
    co_await session->stop();  // detaches; never closes the browser
  }
  co_await mark_disconnected();
  log.info("Browser disconnected");
}

net::awaitable<void> ChromeManager::mark_disconnected() {
  if (!connection_) co_return;
  // Taken out before anything waits, so that every later look sees the manager disconnected.
  Connection gone = std::move(*connection_);
  // Moving from the contents leaves the optional engaged, so without this reset the manager would
  // still count as connected. A second caller arriving during the release below returns at the
  // top.
  connection_.reset();
  ++generation_;
  // The session is forgotten, not stopped: a run may still hold it for its own clean-up.
  gone.session.reset();
  if (gone.launched) co_await release_launched_browser(std::move(*gone.launched));
}

}  // namespace taskling
