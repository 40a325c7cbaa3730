/*
 * Takes the program from start to process exit. The context is built on a separate thread, then
 * moved into the Application, which gets its plug-ins, command handler and setup hook before its
 * loop runs. Afterwards the process either replaces itself with the installed program or exits
 * with the loop's code. Errors on the way are printed and end in kFatalExitStatus.
 */
#include "app/application.hpp"
#include "app/startup_thread.hpp"
#include "commands/native_commands.hpp"
#include "foreground_notifications/foreground_notifications.hpp"
#include "platform/process_info.hpp"
#include "plugins/deep_link/deep_link_plugin.hpp"
#include "plugins/notification/notification_plugin.hpp"
#include "plugins/process/process_plugin.hpp"
#include "plugins/shell/shell_plugin.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "rookwise_lib.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace rookwise_lib {
namespace {

// The error text in run() spells this size out, so change both together.
constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;
// The status of a fatal error, as the original framework exits on one.
constexpr int kFatalExitStatus = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(kFatalExitStatus);
}

[[noreturn]] void restart(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::vector<std::string> texts = arguments;
  // The pointers refer into texts, which must not change from here until execv has read them.
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  // Replacing the process image discards unwritten stdio buffers.
  std::fflush(nullptr);
  // The same process id continues as the (possibly updated) program at its installed path.
  ::execv(executable.c_str(), argv.data());
  fatal("failed to restart " + executable.string() + ": " + std::strerror(errno));
}

}  // namespace

void run() {
  std::optional<AppContext> context;
  std::string context_error;
  const bool started = run_on_thread_with_stack(kStartupStackBytes, [&] {
    // An exception leaving the thread's function would terminate the process, so its text is
    // carried out in context_error. The thread is joined before either variable is read, and no
    // lock is needed.
    try {
      context.emplace(build_context());
    } catch (const std::exception& error) {
      context_error = error.what();
    }
  });
  if (!started) fatal("failed to create the start-up thread: no thread with an 8 MiB stack can be created");
  if (!context) fatal("the generated context failed during creation: " + context_error);

  // Copied first, because the next line moves the context away.
  const std::filesystem::path executable = context->executable_path;
  Application application(std::move(*context));
  application.register_plugin(std::make_unique<ShellPlugin>());
  application.register_plugin(std::make_unique<NotificationPlugin>());
  application.register_plugin(std::make_unique<UpdaterPlugin>());
  application.register_plugin(std::make_unique<ProcessPlugin>());
  application.register_plugin(std::make_unique<DeepLinkPlugin>());
  application.set_invoke_handler(native_commands::handle);
  application.set_setup_hook(foreground_notifications::setup);

  const std::vector<std::string> arguments = platform::command_line_arguments();
  Application::Outcome outcome;
  try {
    outcome = application.run(arguments);
  } catch (const std::exception& error) {
    fatal(std::string("error while running the application: ") + error.what());
  }
  if (outcome.restart) restart(executable, arguments);
  std::fflush(nullptr);
  // std::exit does not destroy local objects, so the destructor of application does not run here.
  std::exit(outcome.exit_code);
}

}  // namespace rookwise_lib
