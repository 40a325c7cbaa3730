// The browser routes and the browser manager behind them, driven through the service's request
// pipeline (authentication included) against real headless Chromium instances.
//
// The suite keeps everything it starts in its own process tree and its own temporary folder, and
// checks at the end that no browser process, profile copy or launch log is left.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main.hpp"
#include "app/services/browser_launch.hpp"
#include "app/services/chrome_manager.hpp"
#include "qm/browser_agent/cdp/connection.hpp"
#include "qm/browser_agent/cdp/endpoint.hpp"
#include "qm/testing/headless_chromium.hpp"
#include "qm/testing/process_tree.hpp"
#include "qm/testing/run_loop.hpp"
#include "qm/testing/raw_http.hpp"
#include "qm/testing/temp_dir.hpp"
#include "taskling_fixture.hpp"
#include "token_factory.hpp"

namespace taskling {
namespace {

namespace fs = std::filesystem;
namespace net = qm::net;
using namespace std::chrono_literals;
using nlohmann::json;
using qm::testing::run_loop;
using qm::testing::TempDir;
using qm::testing::wait_until;

// Used on both sides of authentication: set as the service's JWT secret and used to make the test
// tokens. The two have to match, or each call that carries a token would be refused.
constexpr std::string_view secret = "chrome-routes-test-secret";

// The whole suite runs with TMPDIR pointing at a folder of its own, as a subreaper, with the
// test-only headless launch switched on.
class BrowserSuite : public ::testing::Environment {
 public:
  // Usable only between SetUp and TearDown, because root_ holds no value outside them.
  static const fs::path& temporary_root() { return root_->path(); }

  // As a subreaper, this process inherits descendants whose own parent has ended, so a browser
  // orphaned by a stopped service still shows up in the descendant checks. The environment
  // variables are set before any test runs, and launch_files() looks only in this folder.
  void SetUp() override {
    qm::testing::become_subreaper();
    root_.emplace();
    ::setenv("TMPDIR", root_->path().c_str(), 1);
    ::setenv(std::string(headless_test_variable).c_str(), "1", 1);
  }

  // Processes are waited for first, because a browser that is still running could go on writing to
  // the folder. The folder has to be scanned before root_.reset() gives it up. Both checks report
  // and carry on, so one leftover does not hide another.
  void TearDown() override {
    for (const auto& process : qm::testing::wait_for_no_descendants()) {
      ADD_FAILURE() << "still running after the suite: " << process.pid << " " << process.command_line;
    }
    for (const auto& entry : fs::directory_iterator(root_->path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with("quillomark-profile-") || name.starts_with("quillomark-browser-"))
          << "left behind: " << entry.path();
    }
    ::unsetenv("TMPDIR");
    root_.reset();
  }

 private:
  // Optional so that the folder is made in SetUp and not during static initialisation, and static
  // so that the free helper functions below can reach it.
  static std::optional<TempDir> root_;
};

std::optional<TempDir> BrowserSuite::root_;
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// only to run the registration before main() starts the tests.
[[maybe_unused]] ::testing::Environment* const suite = ::testing::AddGlobalTestEnvironment(new BrowserSuite);

// What launches leave in the temporary folder while they hold it.
std::vector<std::string> launch_files() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(BrowserSuite::temporary_root())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("quillomark-")) names.push_back(name);
  }
  // A directory iterator gives no fixed order. After sorting, "quillomark-browser-..." comes
  // before "quillomark-profile-...", so with one launch the log is at index 0 and the profile copy
  // at index 1.
  std::ranges::sort(names);
  return names;
}

// The main process of the launched instance: the one running on a profile copy.
std::vector<pid_t> launched_browsers() {
  // Ends at the fixed part of the folder name, so it matches any profile copy whatever its suffix.
  // A browser running directly on a test's own user-data folder does not match.
  const std::string marker = "--user-data-dir=" + (BrowserSuite::temporary_root() / "quillomark-profile-").string();
  std::vector<pid_t> found;
  for (const auto& process : qm::testing::descendants_of(::getpid())) {
    // Chromium's helper processes, such as renderers, carry a "--type=" argument and the main
    // process does not. Leaving them out gives one pid for each launched instance.
    if (process.command_line.find(marker) != std::string::npos &&
        process.command_line.find("--type=") == std::string::npos) {
      found.push_back(process.pid);
    }
  }
  return found;
}

// Reads the state letter that follows the command name in /proc/<pid>/stat. The name may itself
// hold spaces or parentheses, so the last ')' is the anchor: in "4242 (chrome) Z 1" it is at index
// 12 and the letter at index 14. A missing file leaves the text empty, which counts as ended, and
// so does a zombie, since a killed process keeps its entry until it is reaped.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// The full status answer while nothing is connected. Tests compare whole objects, so an extra or
// missing key fails too; tests for connected states copy this and change only the keys that
// differ.
const json disconnected_status = {{"connected", false},  {"profile", nullptr},        {"profile_name", nullptr},
                                  {"browser_name", "Chromium"}, {"chrome_running", false}, {"attachable", false},
                                  {"connection_mode", nullptr}};

// Each test gets a fresh user-data folder, configuration and event loop. Requests go straight into
// the application's handler without a socket, while the browsers behind it are real processes.
class ChromeRoutesTest : public ::testing::Test {
 protected:
  // Lays out a user-data folder with two profiles. The cache entries and the lock link are there
  // as bait: the isolated launch test checks that none of them reaches the profile copy.
  ChromeRoutesTest() {
    config_.supabase_jwt_secret = std::string(secret);
    user_data_.write("Local State",
                     R"({"profile":{"info_cache":{"Default":{"name":"Person 1"},)"
                     R"("Profile 1":{"name":"Work","user_name":"me@example.com"}}}})");
    user_data_.write("Default/Preferences", "{}");
    user_data_.write("Default/Cache/fixture-entry", "cache");
    user_data_.write("Default/Code Cache/js/fixture-entry", "cache");
    // Chromium's profile lock is a symbolic link whose target is a host name and process id, not a
    // real file, so this link dangles on purpose.
    fs::create_symlink("myhost-4242", user_data_.path() / "Default" / "SingletonLock");
    user_data_.write("Profile 1/Preferences", "{}");
    browser_ = BrowserInfo{"Chromium", "org.chromium.Chromium", qm::testing::chromium_executable(), user_data_.path(),
                           "--user-data-dir=" + user_data_.path().string()};
  }

  // Also runs when a failed ASSERT leaves a test early, so a launched browser does not outlive its
  // test. Without a manager no request was made and there is nothing to end.
  ~ChromeRoutesTest() override {
    if (manager_) run_loop(context_, manager_->disconnect());
  }

  // Builds the manager, the dependencies and the application on first use, in that order because
  // each is made from the one before. The manager receives a function that reads browser_ whenever
  // it is called, so a test can change or reset browser_ beforehand.
  ChromeManager& manager() {
    if (!manager_) {
      manager_ = std::make_unique<ChromeManager>([this] { return browser_; });
      dependencies_.emplace(Dependencies{config_, *manager_, runs_});
      app_ = create_app(*dependencies_);
    }
    return *manager_;
  }

  // The body is already parsed, so comparisons ignore the order of keys and white space.
  struct Answer {
    int status;
    json body;
  };

  // Drives one request to its end on context_. manager() comes first because app_ is null until
  // then. An answer that is not JSON makes json::parse throw, which fails the test.
  Answer call(std::string method, std::string path, std::string body = {}, bool with_token = true) {
    manager();
    net::Request request;
    request.method = std::move(method);
    // Copied before the next line moves path away; the other way round, target would take a
    // moved-from string.
    request.target = path;
    request.path = std::move(path);
    request.body = std::move(body);
    if (with_token) request.headers.set("Authorization", "Bearer " + testing::valid_token(secret));
    const net::Response response = run_loop(context_, app_->handle(request));
    return {response.status, json::parse(response.body)};
  }
  json status() { return call("GET", "/chrome/status").body; }

  template <class T>
  T run(net::awaitable<T> task) {
    return run_loop(context_, std::move(task));
  }

  // Members are destroyed in reverse order, so the application and the manager go before the event
  // loop their coroutines ran on.
  net::asio::io_context context_;
  Config config_;
  TempDir user_data_;
  std::optional<BrowserInfo> browser_;
  std::unique_ptr<ChromeManager> manager_;
  RunRegistry runs_;
  std::optional<Dependencies> dependencies_;
  std::shared_ptr<net::Application> app_;
};

// Follows one launch from connect to disconnect. With no body, no profile and no mode are asked
// for; as no browser is there to attach to, the service launches one on "Default".
TEST_F(ChromeRoutesTest, AnIsolatedLaunchRunsOnACopyOfTheProfileUntilDisconnect) {
  const Answer connected = call("POST", "/chrome/connect");
  ASSERT_EQ(connected.status, 200) << connected.body;
  EXPECT_EQ(connected.body, (json{{"status", "connected"}, {"profile", "Default"}, {"connection_mode", "launched"}}));

  const std::vector<std::string> files = launch_files();
  ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
  EXPECT_TRUE(files[0].starts_with("quillomark-browser-") && files[0].ends_with(".log"));
  ASSERT_TRUE(files[1].starts_with("quillomark-profile-"));
  const fs::path copy = BrowserSuite::temporary_root() / files[1];
  EXPECT_TRUE(fs::exists(copy / "Local State"));
  // Only the chosen profile is copied, not its neighbours.
  EXPECT_FALSE(fs::exists(copy / "Profile 1"));
  // symlink_status looks at the link itself. A plain exists() follows it and would answer false
  // for a dangling link even if the link had been copied.
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "Default" / "SingletonLock")));
  // The browser makes its own cache folders; none of the user's caches came along.
  EXPECT_FALSE(fs::exists(copy / "Default" / "Cache" / "fixture-entry"));
  EXPECT_FALSE(fs::exists(copy / "Default" / "Code Cache" / "js" / "fixture-entry"));

  // Kept for the comparison after the second connect: an unchanged URL shows that the same
  // instance is still in use.
  const std::string cdp_url = manager().browser()->cdp_url();
  EXPECT_TRUE(run(qm::browser_agent::cdp::probe_endpoint(cdp_url, 5s)).has_value());
  json expected = disconnected_status;
  expected.update({{"connected", true}, {"profile", "Default"}, {"profile_name", "Person 1"}, {"connection_mode", "launched"}});
  EXPECT_EQ(status(), expected);

  // The wanted connection is in place already: nothing is relaunched.
  EXPECT_EQ(call("POST", "/chrome/connect", "null").body, connected.body);
  EXPECT_EQ(manager().browser()->cdp_url(), cdp_url);

  // The pid has to be taken while the browser runs, because a process that has ended can no longer
  // be found by its command line.
  const std::vector<pid_t> launched = launched_browsers();
  ASSERT_EQ(launched.size(), 1u);
  // The second round disconnects when nothing is connected any more and must get the same answer.
  for (int round = 0; round < 2; ++round) {
    const Answer answer = call("POST", "/chrome/disconnect");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, (json{{"status", "disconnected"}}));
  }
  EXPECT_TRUE(has_ended(launched.front()));
  EXPECT_TRUE(launch_files().empty());
  EXPECT_EQ(status(), disconnected_status);
}

TEST_F(ChromeRoutesTest, AKilledBrowserIsNoticedByTheNextStatus) {
  // The status name "Work" comes from the info_cache entry for "Profile 1" in Local State, not
  // from the folder name.
  ASSERT_EQ(call("POST", "/chrome/connect", R"({"profile":"Profile 1","mode":"relaunch"})").status, 200);
  EXPECT_EQ(status().at("profile_name"), "Work");
  const std::vector<pid_t> launched = launched_browsers();
  ASSERT_EQ(launched.size(), 1u);
  ::kill(launched.front(), SIGKILL);
  // The signal takes effect asynchronously. Asking for the status before the process has ended
  // could still find a live browser.
  ASSERT_TRUE(run(wait_until([&] { return has_ended(launched.front()); })));

  // No disconnect is sent: the status request alone has to notice the loss, drop the connection
  // and remove the profile copy and the log.
  EXPECT_EQ(status(), disconnected_status);
  EXPECT_TRUE(launch_files().empty());
  EXPECT_EQ(manager().connection_mode(), std::nullopt);
}

TEST_F(ChromeRoutesTest, AttachingLeavesTheUsersBrowserRunningAndRelaunchStartsAnInstanceBesideIt) {
  // Stands for a browser the user started. It runs on the fixture's user-data folder itself, not
  // on a copy, so launched_browsers() does not count it.
  qm::testing::HeadlessChromium users_browser({.user_data_dir = user_data_.path(), .urls = {"about:blank"}});
  // Discovery allows a second per probe; a browser still starting up on a loaded machine can take
  // longer, so the test waits until it answers at all.
  ASSERT_TRUE(run(qm::browser_agent::cdp::probe_endpoint(users_browser.base_url(), 30s)).has_value());
  // The same empty request that launches a browser in the isolated test attaches here, because a
  // debuggable one is already running. The profile stays null when attached.
  const Answer attached = call("POST", "/chrome/connect");
  ASSERT_EQ(attached.status, 200) << attached.body;
  EXPECT_EQ(attached.body, (json{{"status", "connected"}, {"profile", nullptr}, {"connection_mode", "attached"}}));

  // The blank page the user's browser showed was sent to the new-tab page.
  const auto watcher = run(qm::browser_agent::cdp::Connection::open(users_browser.base_url()));
  // Asks the browser afresh on each call and keeps only targets of type "page", leaving out
  // workers and other kinds.
  const auto page_urls = [&] {
    std::vector<std::string> urls;
    const json targets = run(watcher->send("Target.getTargets"));
    for (const json& target : targets.at("targetInfos")) {
      if (target.at("type") == "page") urls.push_back(target.at("url"));
    }
    return urls;
  };
  // The navigation finishes some time after the connect has answered, hence the polling. none_of
  // is true for an empty list, so the check for at least one page keeps a moment without pages
  // from passing.
  EXPECT_TRUE(run(wait_until([&] {
    const auto urls = page_urls();
    return !urls.empty() && std::ranges::none_of(urls, [](const std::string& url) { return url == "about:blank"; });
  }))) << ::testing::PrintToString(page_urls());

  json expected = disconnected_status;
  expected.update({{"connected", true}, {"chrome_running", true}, {"attachable", true}, {"connection_mode", "attached"}});
  EXPECT_EQ(status(), expected);

  EXPECT_EQ(call("POST", "/chrome/disconnect").status, 200);
  // Disconnecting from an attached browser only lets go of it: the endpoint still answers, and a
  // wait of 0 ms finds no exit.
  EXPECT_TRUE(run(qm::browser_agent::cdp::probe_endpoint(users_browser.base_url(), 5s)).has_value());
  EXPECT_FALSE(users_browser.process().wait_for_exit(0ms).has_value());

  EXPECT_EQ(call("POST", "/chrome/connect", R"({"mode":"attach"})").body.at("connection_mode"), "attached");
  // Sent while attached, with no disconnect in between, so the manager has to switch connections
  // itself. A null profile becomes "Default" for a launch.
  const Answer relaunched = call("POST", "/chrome/connect", R"({"profile":null,"mode":"relaunch"})");
  ASSERT_EQ(relaunched.status, 200) << relaunched.body;
  EXPECT_EQ(relaunched.body, (json{{"status", "connected"}, {"profile", "Default"}, {"connection_mode", "launched"}}));
  EXPECT_EQ(launched_browsers().size(), 1u);

  // This disconnect ends the launched instance and its files; the user's browser beside it must
  // still answer afterwards.
  EXPECT_EQ(call("POST", "/chrome/disconnect").status, 200);
  EXPECT_TRUE(launch_files().empty());
  EXPECT_TRUE(run(qm::browser_agent::cdp::probe_endpoint(users_browser.base_url(), 5s)).has_value());
  watcher->close();
}

TEST_F(ChromeRoutesTest, ABrowserThatExitsAtOnceFailsTheConnectWithItsExitCodeAndMessage) {
  const TempDir programs;
  // A shell script takes the browser's place, writes one line to stderr and exits with code 3. The
  // single quotes keep the shell from expanding $DISPLAY, so the text has to arrive unchanged in
  // the answer.
  browser_->executable = programs.write("chromium", "#!/bin/sh\necho 'Missing X server or $DISPLAY' >&2\nexit 3\n", fs::perms(0755));
  const Answer answer = call("POST", "/chrome/connect");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, (json{{"detail", "Chromium launch failed: Browser exited before CDP was ready (exit code 3). "
                                          "stderr: Missing X server or $DISPLAY"}}));
  // The message quotes the browser's stderr, yet the log and the profile copy must be gone once
  // the failure is answered.
  EXPECT_TRUE(launch_files().empty());
  EXPECT_EQ(status(), disconnected_status);
}

TEST_F(ChromeRoutesTest, AttachWithNothingToAttachToStartsNothing) {
  // The attach mode does not fall back to a launch, unlike a request without a mode.
  const Answer answer = call("POST", "/chrome/connect", R"({"mode":"attach"})");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, (json{{"detail", "No debuggable Chromium session found. Start Chromium with remote debugging "
                                          "enabled, or close it and use relaunch."}}));
  EXPECT_TRUE(launched_browsers().empty());
  EXPECT_TRUE(launch_files().empty());
}

TEST_F(ChromeRoutesTest, WithoutADetectedBrowserEveryRouteStillAnswers) {
  // The manager's lookup now returns no browser. The status then shows a null browser_name, while
  // the error messages below use the word "Browser" in place of the missing name.
  browser_.reset();
  EXPECT_EQ(status(), (json{{"connected", false}, {"profile", nullptr}, {"profile_name", nullptr},
                            {"browser_name", nullptr}, {"chrome_running", false}, {"attachable", false},
                            {"connection_mode", nullptr}}));
  EXPECT_EQ(call("GET", "/chrome/profiles").body, (json{{"profiles", json::array()}}));
  EXPECT_EQ(call("POST", "/chrome/connect").body,
            (json{{"detail", "Browser launch failed: No Chromium-based browser detected on this system."}}));
  EXPECT_EQ(call("POST", "/chrome/connect", R"({"mode":"attach"})").body,
            (json{{"detail", "No debuggable Browser session found. Start Browser with remote debugging enabled, or "
                             "close it and use relaunch."}}));
  EXPECT_EQ(call("POST", "/chrome/disconnect").body, (json{{"status", "disconnected"}}));
}

TEST_F(ChromeRoutesTest, ProfilesAreListedInTheOrderOfLocalState) {
  // The email is taken from user_name in Local State. "Default" has no such entry and is listed
  // with an empty string, not null.
  EXPECT_EQ(call("GET", "/chrome/profiles").body,
            (json{{"profiles",
                   {{{"directory", "Default"}, {"name", "Person 1"}, {"email", ""}},
                    {{"directory", "Profile 1"}, {"name", "Work"}, {"email", "me@example.com"}}}}}));
}

TEST_F(ChromeRoutesTest, ABodyThatDoesNotFitIsRefusedWithoutConnecting) {
  // In turn: a mode in the wrong letter case, a null mode, a profile that is not text, JSON that
  // is not an object, and text that is not JSON.
  const std::vector<std::string> bodies = {
      R"({"mode":"Relaunch"})", R"({"mode":null})", R"({"profile":5})", R"(["auto"])", "profile=Default",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    const Answer answer = call("POST", "/chrome/connect", body);
    EXPECT_EQ(answer.status, 422);
    EXPECT_TRUE(answer.body.at("detail").is_string()) << answer.body;
  }
  // Checked after all the bodies, so that none of them can have started or attached to anything.
  EXPECT_EQ(manager().connection_mode(), std::nullopt);
  EXPECT_TRUE(launch_files().empty());
}

TEST_F(ChromeRoutesTest, EveryRouteNeedsAToken) {
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/chrome/status"}, {"GET", "/chrome/profiles"}, {"POST", "/chrome/connect"}, {"POST", "/chrome/disconnect"}}) {
    SCOPED_TRACE(path);
    // The last argument leaves out the Authorization header. The empty launch list after the loop
    // shows that the connect request was stopped before it reached a launch.
    const Answer answer = call(method, path, {}, false);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, (json{{"error", "Missing auth token"}}));
  }
  EXPECT_TRUE(launch_files().empty());
}

TEST_F(ChromeRoutesTest, TheRoutesAreInTheInterfaceDescription) {
  // Sent without a token, as the description can be read without one. at() throws on a missing
  // key, so a route that is not described fails the test.
  const json document = call("GET", "/openapi.json", {}, false).body;
  for (const auto& [path, method] : std::vector<std::pair<std::string, std::string>>{
           {"/chrome/status", "get"}, {"/chrome/profiles", "get"}, {"/chrome/connect", "post"}, {"/chrome/disconnect", "post"}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(document.at("paths").at(path).at(method).at("tags"), json::array({"chrome"}));
  }
}

TEST_F(ChromeRoutesTest, ADisconnectDuringAConnectLeavesNothingBehind) {
  // The coroutine below uses app_ directly instead of call(), so the application has to be built
  // first.
  manager();
  std::optional<int> connect_status;
  // Only queues the connect; it starts running when the next call() drives context_. Had the
  // handler thrown, the callback would get a value-initialised status of 0, which fails the check
  // for 200.
  net::asio::co_spawn(
      context_,
      [this]() -> net::awaitable<int> {
        net::Request request;
        request.method = "POST";
        request.target = request.path = "/chrome/connect";
        request.headers.set("Authorization", "Bearer " + testing::valid_token(secret));
        co_return (co_await app_->handle(request)).status;
      },
      [&](std::exception_ptr, int status) { connect_status = status; });
  // The disconnect arrives while the launch is under way, and waits for it.
  EXPECT_EQ(call("POST", "/chrome/disconnect").body, (json{{"status", "disconnected"}}));
  // The two requests finish independently, so the connect's answer may still be on its way when
  // the disconnect has been answered.
  ASSERT_TRUE(run(wait_until([&] { return connect_status.has_value(); })));
  // The connect still reports success, because the disconnect ended its browser only after the
  // launch was complete.
  EXPECT_EQ(*connect_status, 200);
  EXPECT_FALSE(run(manager().is_connected()));
  EXPECT_TRUE(launched_browsers().empty());
  EXPECT_TRUE(launch_files().empty());
}

// The real program, finding a Chromium whose user-data folder (under `config_home`) holds the
// profile "Default".
std::unique_ptr<testing::Taskling> start_taskling_with_profile(const TempDir& config_home) {
  config_home.write("chromium/Local State", R"({"profile":{"info_cache":{"Default":{"name":"Person 1"}}}})");
  config_home.write("chromium/Default/Preferences", "{}");
  // XDG_CONFIG_HOME makes the program look for "chromium" under config_home. Callers declare the
  // folder before the service, so it is destroyed after the program that reads it.
  return testing::Taskling::start_ready(
      {.environment = {{"SUPABASE_JWT_SECRET", std::string(secret)}, {"XDG_CONFIG_HOME", config_home.path().string()}}});
}

std::vector<std::string> json_request_headers() {
  return {"Authorization: Bearer " + testing::valid_token(secret), "Content-Type: application/json"};
}

// The real program: its stop work ends a launched instance and removes what the launch made.
TEST(TasklingBrowserShutdown, StoppingTheServiceEndsTheLaunchedBrowser) {
  const TempDir config_home;
  const auto service = start_taskling_with_profile(config_home);
  const auto connected = qm::testing::http_request(service->port(), "POST", "/chrome/connect",
                                                      json_request_headers(), R"({"mode":"relaunch"})");
  ASSERT_TRUE(connected.has_value());
  ASSERT_EQ(connected->status, 200) << connected->body << service->process().transcript();
  EXPECT_EQ(json::parse(connected->body).at("connection_mode"), "launched");
  // Shows that there is a log and a profile copy to remove, so the empty list at the end means
  // something.
  EXPECT_EQ(launch_files().size(), 2u);

  service->process().send_signal(SIGTERM);
  const auto ended = service->process().wait_for_exit(std::chrono::seconds(60));
  ASSERT_TRUE(ended.has_value());
  // A normal exit with code 0 is wanted: dying from the SIGTERM itself would mean that the stop
  // work had not run.
  EXPECT_TRUE(ended->exited && ended->code == 0) << service->process().transcript();
  EXPECT_TRUE(service->process().any_line_contains(qm::testing::Stream::err, "Cleaned up temp profile dir"));
  EXPECT_TRUE(launched_browsers().empty());
  EXPECT_TRUE(launch_files().empty());
}

// The real program: a profile that is not one folder of the user-data folder is refused before
// anything is copied; "." and ".." would otherwise copy the whole folder or its parent.
TEST(TasklingProfileNames, OnlyOneFolderOfTheUserDataFolderIsAProfile) {
  const TempDir config_home;
  const auto service = start_taskling_with_profile(config_home);
  const std::string user_data = (config_home.path() / "chromium").string();
  // Covers the bare dots, dots with blanks around them, a path that leads back to the user-data
  // folder, a backslash as separator, and an absolute path to the parent folder.
  for (const std::string& profile : std::vector<std::string>{".", "..", " .. ", "Default/..", "a\\..", user_data + "/.."}) {
    SCOPED_TRACE(profile);
    const json body = {{"profile", profile}, {"mode", "relaunch"}};
    const auto answer = qm::testing::http_request(service->port(), "POST", "/chrome/connect", json_request_headers(),
                                                  body.dump());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 422) << answer->body;
    // value() yields an empty string when "detail" is missing, so the comparison fails instead of
    // throwing. The name is quoted through json::dump, which doubles the backslash in a\.. within
    // the message.
    EXPECT_EQ(json::parse(answer->body).value("detail", ""),
              "\"profile\" must name one folder directly inside the browser's user-data folder, such as \"Default\" "
              "or \"Profile 1\", not " + json(profile).dump());
    EXPECT_TRUE(launch_files().empty());
    EXPECT_TRUE(launched_browsers().empty());
  }
}

}  // namespace
}  // namespace taskling
