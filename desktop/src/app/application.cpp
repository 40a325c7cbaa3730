/*
 * Joins the page, the command dispatcher, the plug-ins and the platform shell. run() prepares the
 * page scripts, creates the shell, lets the plug-ins add their commands and then blocks in the
 * shell's loop. From there the shell calls back through the on_ methods, which pass commands to
 * the dispatcher and life-cycle events to the plug-ins in registration order. Calls that go out to
 * the page or the loop use shell_, which stays null until run() has created it.
 */
#include "app/application.hpp"

#include "bridge.hpp"
#include "plugins/window/core_commands.hpp"

#include <qm/log.hpp>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace rookwise_lib {
namespace {

const qm::log::Logger kLog("quillomark.app");

constexpr std::string_view kInvokeKeyPlaceholder = "__QUILLOMARK_INVOKE_KEY__";

// Gives 32 hexadecimal digits from 16 random bytes; the buffer has one more place for the closing
// NUL. sodium_init() returns 1 when it was already initialised, so only a negative value is an
// error.
std::string random_invoke_key() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// WebKitWebDriver starts the application with the arguments its client asks for; this one is the
// client's way of saying that the window is to be driven.
constexpr std::string_view kAutomationFlag = "--automation";

// The search starts after the program name, and the size test keeps begin() + 1 valid when the
// list is empty.
bool started_for_automation(const std::vector<std::string>& arguments) {
  return arguments.size() > 1 && std::find(arguments.begin() + 1, arguments.end(), kAutomationFlag) != arguments.end();
}

std::vector<std::string> without_program(const std::vector<std::string>& arguments) {
  return arguments.empty() ? arguments : std::vector<std::string>(arguments.begin() + 1, arguments.end());
}

}  // namespace

// The dispatcher reads the policy from context_, not from the parameter, which has been moved from
// by then. This relies on context_ being declared before dispatcher_.
Application::Application(AppContext context) : context_(std::move(context)), dispatcher_(context_.policy) {}

Application::~Application() = default;

void Application::register_plugin(std::unique_ptr<Plugin> plugin) { plugins_.push_back(std::move(plugin)); }

void Application::set_invoke_handler(Dispatcher::InvokeHandler handler) { dispatcher_.set_invoke_handler(std::move(handler)); }

void Application::set_setup_hook(std::function<void()> hook) { setup_hook_ = std::move(hook); }

Application::Outcome Application::run(const std::vector<std::string>& arguments) {
  platform::ShellConfig config{
      .application_id = context_.identity.identifier,
      .window = context_.window,
      .asset_scheme = context_.asset_scheme,
      .assets = context_.assets.get(),
      .start_url = context_.start_url,
      .page_scripts = {},
      .invoke_key = random_invoke_key(),
      .write_console_to_stdout = context_.write_console_to_stdout,
      .automation = started_for_automation(arguments),
      .product_name = context_.identity.product_name,
      .version = context_.identity.version,
  };
  std::string bridge(kBridgeJs);
  // The bridge script must contain the placeholder, otherwise find() returns npos and replace()
  // throws. The shell receives the same key in its configuration.
  bridge.replace(bridge.find(kInvokeKeyPlaceholder), kInvokeKeyPlaceholder.size(), config.invoke_key);
  config.page_scripts.push_back(std::move(bridge));
  // Plug-in scripts follow the bridge script in the list, in registration order.
  for (const auto& plugin : plugins_) {
    for (auto& script : plugin->page_scripts()) config.page_scripts.push_back(std::move(script));
  }
  // Must come before the commands and plug-ins are set up: they receive this object, and shell()
  // dereferences the pointer.
  shell_ = platform::make_shell(*this, std::move(config));

  add_core_commands(*this, dispatcher_);
  for (const auto& plugin : plugins_) plugin->initialize(*this, dispatcher_);

  // restart_ is read after the loop has ended, so a request made while it ran is included:
  // request_restart() followed by a normal end gives {0, true}.
  const int code = shell_->run(arguments);
  return {code, restart_};
}

void Application::emit(std::string event, nlohmann::json payload) { shell_->emit(std::move(event), std::move(payload)); }

void Application::post(std::function<void()> task) { shell_->post(std::move(task)); }

void Application::request_exit(int code) {
  // Let the answer reach the page before the window goes.
  post([this, code] { shell_->quit(code); });
}

void Application::request_restart() {
  restart_ = true;
  request_exit(0);
}

void Application::on_started(const std::vector<std::string>& arguments) {
  for (const auto& plugin : plugins_) plugin->on_start_arguments(without_program(arguments));
}

void Application::on_window_created() {
  // Calling an empty std::function would throw, so a missing hook is skipped.
  if (setup_hook_) setup_hook_();
}

void Application::on_arguments_from_another_instance(const std::vector<std::string>& arguments) {
  for (const auto& plugin : plugins_) plugin->on_arguments_from_another_instance(without_program(arguments));
}

void Application::on_invoke(std::string_view window_label, Invocation invocation) {
  dispatcher_.dispatch(window_label, invocation);
}

void Application::on_external_navigation(const std::string& address) {
  // The address is not logged: it may carry tokens.
  if (context_.policy.open_refusal(address)) {
    kLog.warning("the page tried to leave the app for an address outside the open scope; ignored");
    return;
  }
  // A failure to open the address ends as a warning and does not travel up into the shell that
  // made the call.
  try {
    shell_->open_externally(address);
  } catch (const std::exception& error) {
    kLog.warning("%s", error.what());
  }
}

void Application::on_exit() {
  for (const auto& plugin : plugins_) plugin->on_exit();
}

}  // namespace rookwise_lib
