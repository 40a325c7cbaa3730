/*
 * Starts a browser with a DevTools endpoint and later takes it down again. launch_browser checks
 * the profile, then gathers a profile copy, a port and a log file, and hands them to
 * start_instance, which runs the browser and polls the port until an endpoint answers. Success
 * moves all the pieces into a LaunchedBrowser, which release_launched_browser dismantles; failure
 * ends the process found so far and raises LaunchError with the end of the log. In both cases the
 * process is ended before its files are deleted.
 */
#include "app/services/browser_launch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "app/services/devtools_discovery.hpp"
#include "app/services/profile_copy.hpp"
#include "qm/log.hpp"

#ifdef __APPLE__
#include <sstream>

#include "app/services/command_runner.hpp"
#endif

namespace taskling {
namespace {

namespace net = qm::net;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
const qm::log::Logger log{"app.services.chrome_manager"};

// The limit is tested between rounds of probing, so a round already under way can run a little
// past it.
constexpr auto endpoint_timeout = 45s;
constexpr auto endpoint_pause = 150ms;
constexpr std::size_t tail_characters = 4000;

// Expands "~" and "~/..." alone. A path such as "~name/x" comes back unchanged, and so does any
// path when HOME is unset or empty.
fs::path expand_home(const fs::path& path) {
  const std::string text = path.string();
  if (text.empty() || text.front() != '~' || (text.size() > 1 && text[1] != '/')) return path;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return path;
  // Skipping two characters drops the slash as well: "~/Library" leaves "Library". Joining
  // "/Library" instead would replace the home folder, because an absolute right-hand side wins in
  // a path join.
  return text.size() > 1 ? fs::path(home) / text.substr(2) : fs::path(home);
}

// Just the exact value "1" counts; "true" or "0" leaves the window visible.
bool headless_for_tests() {
  const char* value = std::getenv(std::string(headless_test_variable).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

// UTF-8 text with every undecodable byte replaced by U+FFFD, as a sequence of code points.
std::vector<std::string> decode_characters(std::string_view bytes) {
  std::vector<std::string> characters;
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  for (std::size_t at = 0; at < bytes.size();) {
    const unsigned char lead = byte(at);
    // The high bits of the lead byte give the length: 0xE2 shifted right by 4 is 0xE, so three
    // bytes. A stray continuation byte matches no pattern and gets 0, which marks it invalid.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && at + length <= bytes.size();
    for (std::size_t next = 1; valid && next < length; ++next) valid = (byte(at + next) >> 6) == 0x2;
    if (valid && length == 2) valid = lead >= 0xC2;                                     // no overlong forms
    // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one from 0xA0 up
    // would encode a surrogate, which UTF-8 forbids.
    if (valid && length == 3) valid = !(lead == 0xE0 && byte(at + 1) < 0xA0) && !(lead == 0xED && byte(at + 1) >= 0xA0);
    // The same idea for four bytes: 0xF0 with a low second byte is overlong, and 0xF4 followed by
    // 0x90 or more lies beyond U+10FFFF.
    if (valid && length == 4) valid = !(lead == 0xF0 && byte(at + 1) < 0x90) && !(lead == 0xF4 && byte(at + 1) >= 0x90) && lead <= 0xF4;
    if (!valid) {
      characters.emplace_back("\xEF\xBF\xBD");
      // Moving on by one byte keeps whatever follows a broken lead: 0xE2 0x41 becomes U+FFFD and
      // then "A".
      ++at;
      continue;
    }
    characters.emplace_back(bytes.substr(at, length));
    at += length;
  }
  return characters;
}

std::string trimmed(std::string text) {
  // The unsigned char parameter matters: std::isspace is undefined for negative values, which
  // bytes above 0x7F would be where char is signed.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && blank(text[first])) ++first;
  return text.substr(first);
}

// Callers pass the message without a final full stop. It gets one here, or ". stderr: " and the
// log's tail when there is one.
std::string with_tail(std::string message, const fs::path& log_path) {
  const std::string tail = launch_log_tail(log_path);
  return tail.empty() ? message + "." : message + ". stderr: " + tail;
}

// Polls the endpoint until it answers, the child ends or the deadline passes.
net::awaitable<std::string> wait_for_endpoint(int port, ProcessHandle* child, const fs::path& log_path) {
  const auto deadline = std::chrono::steady_clock::now() + endpoint_timeout;
  const std::string suffix = ":" + std::to_string(port) + "/";
  // The browser may listen on just one of the IPv4 and IPv6 loopback addresses, so the numeric
  // forms and the name are tried in turn and the first to answer wins.
  const std::array<std::string, 3> candidates{"http://127.0.0.1" + suffix, "http://localhost" + suffix,
                                              "http://[::1]" + suffix};
  while (std::chrono::steady_clock::now() < deadline) {
    // Checking the child before probing reports a crash at once instead of after the full timeout.
    // With no child to watch, the deadline alone ends the wait.
    if (child != nullptr) {
      if (const auto code = child->poll()) {
        throw LaunchError(with_tail("Browser exited before CDP was ready (exit code " + std::to_string(*code) + ")", log_path));
      }
    }
    for (const std::string& url : candidates) {
      if (auto live = co_await probe_cdp_endpoint(url)) co_return *live;
    }
    co_await net::sleep_for(endpoint_pause);
  }
  throw LaunchError(with_tail("Browser did not expose CDP endpoint on port " + std::to_string(port) + " within " +
                                  std::to_string(endpoint_timeout.count()) + "s",
                              log_path));
}

#ifdef __APPLE__

// The application bundle holding the executable ("/Applications/Arc.app"), if it lies in one.
std::optional<std::string> bundle_of(const fs::path& executable) {
  const std::string text = executable.string();
  const auto inside = text.find(".app/Contents/");
  if (inside == std::string::npos) return std::nullopt;
  // The 4 is the length of ".app". In "/Applications/Arc.app/Contents/MacOS/Arc" the match is at
  // 17, so 21 characters remain: "/Applications/Arc.app".
  return text.substr(0, inside + 4);
}

// Asks lsof for process identifiers on the port, one per line, and takes the first positive one. A
// failure to run it gives null rather than an exception, so a working launch is not lost over a
// missing handle.
net::awaitable<std::unique_ptr<ProcessHandle>> process_listening_on(int port) {
  CommandResult result;
  try {
    std::vector<std::string> argv{"/usr/sbin/lsof", "-ti", ":" + std::to_string(port)};
    result = co_await run_command(std::move(argv), 3s);
  } catch (const std::exception& failure) {
    log.debug("lsof could not answer: %s", failure.what());
    co_return nullptr;
  }
  std::istringstream lines(result.standard_output);
  for (std::string line; std::getline(lines, line);) {
    line = trimmed(line);
    if (line.empty()) continue;
    // strtol gives 0 for a line that does not start with a number, and the test below passes over
    // it.
    const long id = std::strtol(line.c_str(), nullptr, 10);
    if (id > 0) co_return std::make_unique<PidProcess>(static_cast<pid_t>(id));
  }
  co_return nullptr;
}

#endif

// Starts the instance and waits for its endpoint; on failure the caller releases the pieces.
struct Started {
  std::unique_ptr<ProcessHandle> process;
  std::string cdp_url;
  // When set, the launch failed, yet `process` may still hold a running browser that the caller
  // has to end.
  std::optional<std::string> failure;
};

net::awaitable<Started> start_instance(const BrowserInfo& browser, int port, const std::vector<std::string>& switches,
                                       const fs::path& log_path) {
  Started started;
  try {
#ifdef __APPLE__
    if (const auto bundle = bundle_of(browser.executable)) {
      // `open -n` starts a new instance beside a running one, `-g` keeps it in the background.
      log.info("Launching browser in background via: open -g -n -a %s", *bundle);
      // What follows "--args" goes to the application; without it `open` would take the browser's
      // switches for its own.
      std::vector<std::string> argv{"/usr/bin/open", "-g", "-n", "-a", *bundle, "--args"};
      argv.insert(argv.end(), switches.begin(), switches.end());
      // A non-zero status is not an error by itself: the wait runs out and the log says why.
      (void)co_await run_command(argv, 10s, log_path);
      // No child is passed because the process started here was `open`, whose exit says nothing
      // about the browser's state.
      started.cdp_url = co_await wait_for_endpoint(port, nullptr, log_path);
      started.process = co_await process_listening_on(port);
      if (started.process) {
        log.info("Background browser PID: %d", static_cast<int>(started.process->pid()));
      } else {
        log.warning("Could not discover PID for background-launched browser on port %d", port);
      }
      co_return started;
    }
#endif
    std::vector<std::string> argv{browser.executable.string()};
    argv.insert(argv.end(), switches.begin(), switches.end());
    // The handle is stored before the wait begins, so if the wait throws, the caller still
    // receives the process to terminate.
    started.process = spawn_process(argv, {.standard_error = log_path});
    started.cdp_url = co_await wait_for_endpoint(port, started.process.get(), log_path);
  } catch (const std::exception& failure) {
    // Kept as text because co_await is not allowed inside a catch handler, and the clean-up that
    // follows has to await.
    started.failure = failure.what();
  }
#ifdef __APPLE__
  // `open` may have started a browser whose endpoint did not answer in time. Finding it by its
  // port gives launch_browser something to terminate.
  if (started.failure && !started.process && bundle_of(browser.executable)) {
    started.process = co_await process_listening_on(port);
  }
#endif
  co_return started;
}

}  // namespace

// Ignores letter case, since the identifier's spelling depends on where it was read.
bool is_dia(const BrowserInfo& browser) {
  std::string id = browser.bundle_id;
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id == "company.thebrowser.dia";
}

std::vector<std::string> launch_switches(const BrowserInfo& browser, int port, const fs::path& data_dir,
                                         const std::string& profile) {
  std::vector<std::string> switches{"--remote-debugging-port=" + std::to_string(port), "--no-first-run",
                                    "--no-default-browser-check", "--new-window"};
  // Dia gets neither a data folder nor a profile switch, as it runs on its own folder. The two
  // switches that protect a throwaway copy are left out with them.
  if (!is_dia(browser)) {
    switches.push_back("--user-data-dir=" + data_dir.string());
    switches.push_back("--profile-directory=" + profile);
    // The copy is thrown away at disconnect: it must not sync into the user's account as one
    // more device, and component downloads into it would be wasted.
    switches.emplace_back("--disable-sync");
    switches.emplace_back("--disable-component-update");
  }
  if (headless_for_tests()) {
    switches.emplace_back("--headless");
    switches.emplace_back("--disable-background-networking");
  }
  return switches;
}

int choose_free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Could not open a socket to find a free port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port field is still zero here, which asks the system to pick a free port; getsockname then
  // reads the number back. The chain stops at the first failing call, so errno belongs to that
  // call.
  const bool chosen = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0 &&
                      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!chosen) throw std::system_error(error, std::generic_category(), "Could not find a free port on 127.0.0.1");
  return ntohs(address.sin_port);
}

std::string launch_log_tail(const fs::path& log_path) {
  std::ifstream file(log_path, std::ios::binary | std::ios::ate);
  if (!file) return {};
  // Four bytes at most per character: this many bytes always hold the last 4000 characters.
  const std::streamoff size = file.tellg();
  // That is 16003 bytes. The window can open inside a character, leaving up to three stray bytes
  // that each decode to U+FFFD; the spare 3 pushes them ahead of the last 4000 characters. With
  // four-byte text, 3 + 4000 characters result and the first 3 are cut. A shorter file is read
  // from its start.
  const std::streamoff start = std::max<std::streamoff>(0, size - static_cast<std::streamoff>(4 * tail_characters + 3));
  file.seekg(start);
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  if (!file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {};
  const std::vector<std::string> characters = decode_characters(bytes);
  std::string tail;
  const std::size_t first = characters.size() > tail_characters ? characters.size() - tail_characters : 0;
  for (std::size_t at = first; at < characters.size(); ++at) tail += characters[at];
  return trimmed(std::move(tail));
}

net::awaitable<LaunchedBrowser> launch_browser(std::optional<BrowserInfo> browser, std::string requested_profile) {
  if (!browser) throw LaunchError("No Chromium-based browser detected on this system.");
  const fs::path user_data_dir = expand_home(browser->user_data_dir);
  if (!fs::exists(user_data_dir)) {
    throw LaunchError("Browser user data directory does not exist: " + user_data_dir.string());
  }
  const std::string profile = profile_folder_name(requested_profile, user_data_dir);
  const bool dia = is_dia(*browser);
  // The connect route refuses such names; this keeps a CHROME_PROFILE setting of "." or ".." from
  // copying the whole user-data folder or its parent.
  if (!dia && !is_profile_folder_name(profile)) {
    throw LaunchError("Profile '" + profile + "' is not a folder inside " + user_data_dir.string() + ".");
  }
  if (!dia && !fs::exists(user_data_dir / profile)) {
    throw LaunchError("Profile '" + profile + "' does not exist under " + user_data_dir.string() + ".");
  }

  // From here on every piece is owned by a local, so an exception releases it; a started process
  // is ended by the termination rule below before the error leaves.
  std::optional<TemporaryFolder> temporary_profile;
  std::optional<TemporaryFile> stderr_log;
  int port = 0;
  // Copying, port search and log creation can fail with different exception types; they are turned
  // into LaunchError so that the caller has one type to handle. The port is picked after the copy,
  // so a long copy does not widen the gap in which another program could take it.
  try {
    if (!dia) temporary_profile.emplace(copy_profile(user_data_dir, profile));
    port = choose_free_port();
    stderr_log.emplace("quillomark-browser-", ".log");
  } catch (const std::exception& failure) {
    throw LaunchError(failure.what());
  }
  // The dereference relies on the copy having been made above in exactly the cases where the
  // browser is not Dia.
  const fs::path data_dir = dia ? user_data_dir : temporary_profile->path();
  if (dia) {
    log.info("Using Dia-native launch flags (profile=%s, user_data_dir=%s)", profile, user_data_dir.string());
  }
  Started started =
      co_await start_instance(*browser, port, launch_switches(*browser, port, data_dir, profile), stderr_log->path());
  if (started.failure) {
    // The process has to end before the throw, because unwinding deletes the log and the profile
    // copy it is using.
    co_await terminate_process(started.process.get());
    throw LaunchError(*started.failure);
  }
  co_return LaunchedBrowser{std::move(started.process), std::move(started.cdp_url), std::move(*stderr_log),
                            std::move(temporary_profile)};
}

// Takes the instance by value and so owns it to the end: should a step throw, the remaining pieces
// are still dropped with the parameter. The process goes first, since it writes to both the log
// and the profile copy.
net::awaitable<void> release_launched_browser(LaunchedBrowser launched) {
  co_await terminate_process(launched.process.get());
  launched.process.reset();
  launched.stderr_log.remove();
  if (!launched.temporary_profile) co_return;
  // The browser's helper processes outlive its main process by a moment and can still write into
  // the profile copy, so a removal that left something is tried again while they finish.
  for (int attempt = 0; attempt < 30 && !launched.temporary_profile->try_remove(); ++attempt) {
    // Thirty tries 100 ms apart allow about three seconds, awaited so that other work on the
    // executor continues meanwhile.
    co_await net::sleep_for(100ms);
  }
  launched.temporary_profile->remove();
}

}  // namespace taskling
