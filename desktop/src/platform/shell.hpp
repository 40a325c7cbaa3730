#pragma once
// The platform interface of the shell: one window with one web view, the bridge between the page
// and native code, and the application's event loop. Public methods are shared and non-virtual;
// each platform implements the protected *_impl methods (gtk/gtk_shell.cpp, macos/cocoa_shell.cpp).

#include "app/app_context.hpp"
#include "bridge/invocation.hpp"
#include "platform/notifier.hpp"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rookwise_lib::platform {

struct ShellConfig {
  std::string application_id;
  WindowConfig window;
  std::string asset_scheme;
  const AssetSource* assets = nullptr;
  std::string start_url;
  // Scripts run at the start of every page of the app's origin, the bridge first.
  std::vector<std::string> page_scripts;
  std::string invoke_key;  // proves that a bridge message comes from the injected bridge
  bool write_console_to_stdout = false;
  // Started by a WebDriver server to be driven: the web view accepts automation and this process
  // runs as its own instance, never handing its start to another one. Only WebKitGTK has a driver
  // for embedding applications, so the macOS shell ignores it.
  bool automation = false;
  // How a WebDriver session names the application (its "browserName" and "browserVersion").
  std::string product_name;
  SemanticVersion version;
};

struct WindowState {
  std::string title;
  int inner_width = 0;
  int inner_height = 0;
  int outer_width = 0;
  int outer_height = 0;
  double scale_factor = 1;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool focused = false;
  bool visible = false;
  bool resizable = false;
  bool decorated = false;
  std::string theme;  // "light" or "dark"
};

// What the shell tells the application; every call is on the main thread.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // The first instance starts, before its window exists.
  virtual void on_started(const std::vector<std::string>& arguments) = 0;
  // The main window exists and its page is loading.
  virtual void on_window_created() = 0;
  // Another start of the application handed its arguments to this instance.
  virtual void on_arguments_from_another_instance(const std::vector<std::string>& arguments) = 0;
  virtual void on_invoke(std::string_view window_label, Invocation invocation) = 0;
  // The page tried to leave the app (a link, window.open): hand the address to the system?
  virtual void on_external_navigation(const std::string& address) = 0;
  // The event loop has ended.
  virtual void on_exit() = 0;
};

class Shell {
 public:
  virtual ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs until the application ends; returns the exit code. Main thread.
  int run(const std::vector<std::string>& arguments);

  // Any thread. Tasks run on the main thread in the order posted; after the loop has ended they
  // are dropped.
  void post(std::function<void()> task);
  // Any thread. Events wait until the page's bridge is ready.
  void emit(std::string event, nlohmann::json payload);

  // Main thread.
  void quit(int exit_code);
  [[nodiscard]] WindowState window_state() const { return window_state_impl(); }
  void set_window_title(const std::string& title) { set_window_title_impl(title); }
  // Throws std::runtime_error when no mouse button is held on the window.
  void start_dragging() { start_dragging_impl(); }
  void focus_window() { focus_window_impl(); }
  // Hands an address to the system's default handler; throws std::runtime_error on failure.
  void open_externally(const std::string& address) { open_externally_impl(address); }
  [[nodiscard]] Notifier& notifier() { return notifier_impl(); }
  [[nodiscard]] std::string framework_version() const { return framework_version_impl(); }

 protected:
  Shell(ShellHost& host, ShellConfig config);

  [[nodiscard]] ShellHost& host() { return host_; }
  [[nodiscard]] const ShellConfig& config() const { return config_; }
  [[nodiscard]] int exit_code() const { return exit_code_; }
  // Whether an address belongs to the app (and so gets the bridge and stays in the window).
  [[nodiscard]] bool is_app_address(std::string_view address) const;

  // For implementations, on the main thread.
  void receive_bridge_message(std::string_view text, std::function<void(std::string reply)> reply);
  void page_load_started();
  void run_posted_tasks();

  virtual int run_impl(const std::vector<std::string>& arguments) = 0;
  // Any thread: arrange for run_posted_tasks() to be called on the main thread.
  virtual void wake_main_thread_impl() = 0;
  virtual void evaluate_script_impl(const std::string& script) = 0;
  virtual void quit_impl() = 0;
  virtual WindowState window_state_impl() const = 0;
  virtual void set_window_title_impl(const std::string& title) = 0;
  virtual void start_dragging_impl() = 0;
  virtual void focus_window_impl() = 0;
  virtual void open_externally_impl(const std::string& address) = 0;
  virtual Notifier& notifier_impl() = 0;
  virtual std::string framework_version_impl() const = 0;

 private:
  struct MainQueue;
  ShellHost& host_;
  ShellConfig config_;
  std::shared_ptr<MainQueue> queue_;
  int exit_code_ = 0;
  bool page_ready_ = false;
  std::deque<std::string> pending_events_;
};

[[nodiscard]] std::unique_ptr<Shell> make_shell(ShellHost& host, ShellConfig config);

}  // namespace rookwise_lib::platform
