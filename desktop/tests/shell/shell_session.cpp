/*
 * Runs programs as child processes, gathers their output in a list and lets a test block until a
 * wanted line or the exit appears. The output callbacks and the waiting test share that list and
 * the exit status under one mutex and one condition variable. The desktop session starts its X
 * server and bus this way and takes the display number and bus address from their output. A shell
 * run combines the session's environment with an install's pages, then picks the page's JSON
 * reports out of the shell's lines. So the session and the install must be complete before a run
 * is made.
 */
#include "shell_session.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <stdexcept>

namespace rookwise_lib::testing {

// Standard output, standard error and spawn errors all go into one list, so a line's index is its
// order of arrival across them. The child sees only the variables in the given map.
TestProcess::TestProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment) {
  auto add = [this](std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  };
  ChildSpec spec{.program = program, .arguments = arguments, .environment = environment, .clear_environment = true};
  // Callbacks may run before child_ is assigned. They touch only the mutex, condition variable,
  // lines and exit status, which are declared before child_ and so are built before it and
  // destroyed after it. Keep that order of members.
  child_ = ChildProcess::spawn(spec, {.on_stdout = add,
                                      .on_stderr = add,
                                      .on_error = add,
                                      .on_terminated = [this](ChildExit exit) {
                                        std::lock_guard lock(mutex_);
                                        exit_ = exit;
                                        changed_.notify_all();
                                      }});
}

// terminate() takes the mutex itself, so it must run before the lock below: the mutex is not
// recursive. The wait gives the process ten seconds to end, and the lock is released before the
// members are destroyed.
TestProcess::~TestProcess() {
  terminate();
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return exit_.has_value(); });
}

void TestProcess::terminate() {
  std::lock_guard lock(mutex_);
  // Once the exit is recorded the pid may belong to another process, so no signal is sent then.
  if (!exit_) ::kill(child_->pid(), SIGTERM);
}

std::optional<TestProcess::Line> TestProcess::wait_for_line(const std::function<bool(const std::string&)>& matches,
                                                             std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<Line> found;
  changed_.wait_for(lock, kPatience, [&] {
    for (std::size_t i = from; i < lines_.size(); ++i) {
      if (matches(lines_[i])) {
        found = Line{i, lines_[i]};
        return true;
      }
    }
    // Checked after the lines, so a match among the last output of an ended process is still
    // found. Without a match the wait stops here at once instead of running out the time limit.
    return exit_.has_value();
  });
  return found;
}

// Empty only if the process is still running when the time limit is reached.
std::optional<ChildExit> TestProcess::wait_for_exit() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, kPatience, [&] { return exit_.has_value(); });
  return exit_;
}

// Returns a copy, which the caller can read without the lock while more lines arrive.
std::vector<std::string> TestProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

// Each server must have announced itself before its value is used. If one does not, the exception
// destroys the members already built, which also ends a server that was started.
DesktopSession::DesktopSession() {
  for (const char* folder : {"home", "config", "data", "cache", "runtime"}) {
    std::filesystem::create_directories(folder_ / folder);
  }
  // The XDG base directory rules require the runtime folder to be accessible to its owner only.
  std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
  // Xvfb picks a free display itself and names it on standard output: no race between tests.
  xvfb_ = std::make_unique<TestProcess>("/usr/bin/Xvfb",
                                        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x800x24",
                                                                 "-nolisten", "tcp"},
                                        std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
  // Error output arrives in the same list, so only a line made up wholly of digits counts: "99"
  // becomes display ":99". An empty line contains no other character either, hence the separate
  // check.
  const auto display = xvfb_->wait_for_line([](const std::string& line) {
    return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
  });
  if (!display) throw std::runtime_error("Xvfb did not start a display");
  display_ = ":" + display->text;
  // --nofork keeps the daemon in the process started here, so ending that process ends the bus.
  bus_ = std::make_unique<TestProcess>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{std::string("--config-file=") + QM_SESSION_BUS_CONFIG, "--nofork", "--print-address=1"},
      std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()}});
  const auto address = bus_->wait_for_line([](const std::string& line) { return line.starts_with("unix:"); });
  if (!address) throw std::runtime_error("dbus-daemon did not start a session bus");
  bus_address_ = address->text;
}

// Builds a new map on each call, so a test can change or remove entries without affecting later
// runs.
std::map<std::string, std::string> DesktopSession::environment() const {
  return {
      {"PATH", "/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"HOME", (folder_ / "home").string()},
      {"XDG_CONFIG_HOME", (folder_ / "config").string()},
      {"XDG_DATA_HOME", (folder_ / "data").string()},
      {"XDG_CACHE_HOME", (folder_ / "cache").string()},
      {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
      {"DISPLAY", display_},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      {"GDK_BACKEND", "x11"},
      // Software rendering under Xvfb: without these WebKit draws a blank window or tries GPU paths.
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"NO_AT_BRIDGE", "1"},
  };
}

ShellInstall::ShellInstall(const std::string& scenario) {
  executable_ = folder_ / "app/quillomark-dev";
  pages_ = folder_ / "pages";
  std::filesystem::create_directories(executable_.parent_path());
  std::filesystem::create_directories(pages_);
  std::filesystem::copy_file(QM_TESTBED, executable_);
  const std::filesystem::path source = QM_TEST_PAGES;
  std::filesystem::copy_file(source / "index.html", pages_ / "index.html");
  std::filesystem::copy_file(source / "harness.js", pages_ / "harness.js");
  std::filesystem::copy_file(source / (scenario + ".js"), pages_ / "scenario.js");
  write_file(pages_ / "data.json", R"({"served":true})");
}

void ShellInstall::add_sidecar(const std::string& script) const {
  write_file(folder() / "binaries/taskling", script, true);
}

// The environment is built inside the initializer because constructing process_ already starts the
// shell. Extra entries are assigned last, so they override the session's values and the pages
// folder.
ShellRun::ShellRun(const DesktopSession& session, const ShellInstall& install, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& extra_environment)
    : process_(install.executable(), arguments, [&] {
        auto environment = session.environment();
        environment["QUILLOMARK_TEST_ASSETS"] = install.pages().string();
        for (const auto& [name, value] : extra_environment) environment[name] = value;
        return environment;
      }()) {}

nlohmann::json ShellRun::report(const std::string& name) {
  constexpr std::string_view kMarker = "QMTEST ";
  std::optional<nlohmann::json> value;
  const auto line = process_.wait_for_line(
      [&](const std::string& text) {
        // The marker may stand anywhere in the line, so text that the console puts before it does
        // no harm.
        const std::size_t at = text.find(kMarker);
        if (at == std::string::npos) return false;
        // The last argument turns off exceptions: text that is not valid JSON yields a discarded
        // value and the line is skipped.
        const auto message = nlohmann::json::parse(text.substr(at + kMarker.size()), nullptr, false);
        if (message.is_discarded() || message.value("name", "") != name) return false;
        value = message.value("value", nlohmann::json());
        return true;
      },
      next_line_[name]);
  if (!line) {
    std::string output;
    for (const auto& text : process_.lines()) output += "  " + text + "\n";
    // Records the failure without ending the test, which goes on with null. The output is listed
    // because the cause is often in the shell's own messages.
    ADD_FAILURE() << "the page never reported \"" << name << "\"; the shell's output:\n" << output;
    return nullptr;
  }
  next_line_[name] = line->index + 1;
  return value.value_or(nullptr);
}

}  // namespace rookwise_lib::testing
