/*
 * Answers the page's shell commands by checking their JSON arguments, starting or finding a child
 * process, and replying through the invocation. Spawning and executing share one path: child_spec
 * builds the description, ChildProcess::spawn starts it, adopt files the handle under its process
 * id, and the termination callback has the host run forget. Writing and killing look the handle up
 * by that id. The map of handles is shared by these steps and is only touched under
 * children_mutex_, because callbacks arrive on each child's I/O thread. Bad arguments and refusals
 * are reported by throwing.
 */
#include "plugins/shell/shell_plugin.hpp"

#include "app/app_context.hpp"
#include "open_links.hpp"
#include "platform/shell.hpp"

#include <atomic>
#include <stdexcept>

namespace rookwise_lib {
namespace {

using nlohmann::json;

// Both keys are present in the result, with null for the one that does not apply: exit code 3
// gives {"code": 3, "signal": null}, and an end by signal 9 gives {"code": null, "signal": 9}.
json exit_payload(const ChildExit& exit) {
  return {{"code", exit.code ? json(*exit.code) : json(nullptr)},
          {"signal", exit.signal ? json(*exit.signal) : json(nullptr)}};
}

std::string required_string(const json& args, const char* name, std::string_view command) {
  const auto found = args.find(name);
  // find also yields end() when args is not an object, so that case ends in this error too. An
  // empty string is accepted.
  if (found == args.end() || !found->is_string()) {
    throw std::runtime_error(std::string(command) + " needs \"" + name + "\" as a string");
  }
  return found->get<std::string>();
}

pid_t required_pid(const json& args, std::string_view command) {
  const auto found = args.find("pid");
  // A floating-point number such as 12.0 is refused as well as text; only JSON integers pass.
  if (found == args.end() || !found->is_number_integer()) {
    throw std::runtime_error(std::string(command) + " needs \"pid\", the id that spawn answered");
  }
  return found->get<pid_t>();
}

}  // namespace

// The handlers capture this and read host_ when called, so the plugin must outlive the
// dispatcher's use of them.
void ShellPlugin::initialize(PluginHost& host, Dispatcher& dispatcher) {
  host_ = &host;
  dispatcher.add_command("plugin:shell|spawn", [this](const Invocation& call) { spawn(call); });
  dispatcher.add_command("plugin:shell|execute", [this](const Invocation& call) { execute(call); });
  dispatcher.add_command("plugin:shell|stdin_write", [this](const Invocation& call) { write_stdin(call); });
  dispatcher.add_command("plugin:shell|kill", [this](const Invocation& call) { kill(call); });
  dispatcher.add_command("plugin:shell|open", [this](const Invocation& call) { open(call); });
}

std::vector<std::string> ShellPlugin::page_scripts() const { return {std::string(kOpenLinksJs)}; }

// Shared by spawn and execute. It starts nothing, so a throw from here leaves no process or map
// entry behind.
ChildSpec ShellPlugin::child_spec(const json& args) const {
  const std::string program = required_string(args, "program", "spawn");
  // A missing "options" becomes an empty object and takes the defaults, but an explicit null is
  // not an object and is refused.
  const json options = args.value("options", json::object());
  if (!options.is_object()) throw std::runtime_error("\"options\" must be an object");
  const bool sidecar = options.value("sidecar", false);
  // The policy sees the name exactly as the page gave it, before a path is built from it; a
  // returned text is the reason for refusal.
  if (auto refusal = host_->context().policy.program_refusal(program, sidecar)) throw std::runtime_error(*refusal);

  ChildSpec spec;
  // A sidecar lives beside the executable; the search path is never consulted.
  spec.program = host_->context().executable_path.parent_path() / program;
  if (const auto found = args.find("args"); found != args.end() && !found->is_null()) {
    if (!found->is_array()) throw std::runtime_error("\"args\" must be a list of strings");
    for (const json& argument : *found) {
      if (!argument.is_string()) throw std::runtime_error("\"args\" must be a list of strings");
      spec.arguments.push_back(argument.get<std::string>());
    }
  }
  if (const auto env = options.find("env"); env != options.end() && !env->is_null()) {
    if (!env->is_object()) throw std::runtime_error("\"options.env\" must map names to strings");
    for (const auto& [name, value] : env->items()) {
      // Environment entries have the form NAME=value, so a "=" in the name would shift the split:
      // name "A=B" with value "c" would be read as A holding "B=c".
      if (!value.is_string() || name.empty() || name.find('=') != std::string::npos) {
        throw std::runtime_error("\"options.env\" must map names (without \"=\") to strings");
      }
      spec.environment[name] = value.get<std::string>();
    }
  }
  spec.clear_environment = options.value("clearEnv", false);
  if (const auto cwd = options.find("cwd"); cwd != options.end() && !cwd->is_null()) {
    if (!cwd->is_string()) throw std::runtime_error("\"options.cwd\" must be a string");
    spec.working_directory = cwd->get<std::string>();
  }
  return spec;
}

// Makes the child reachable by write_stdin and kill. From here the map owns the handle, and
// dropping the entry ends a child that still runs.
void ShellPlugin::adopt(std::unique_ptr<ChildProcess> child) {
  std::lock_guard lock(children_mutex_);
  const pid_t pid = child->pid();
  children_.emplace(pid, std::move(child));
}

// An id that is not in the map is ignored, which happens when on_exit has already emptied the map
// before a posted forget runs.
void ShellPlugin::forget(pid_t pid) {
  std::unique_ptr<ChildProcess> child;
  {
    std::lock_guard lock(children_mutex_);
    if (auto found = children_.find(pid); found != children_.end()) {
      child = std::move(found->second);
      children_.erase(found);
    }
  }
  // Destroyed outside the lock: it waits for the child's I/O thread to finish.
}

void ShellPlugin::spawn(const Invocation& invocation) {
  ChildSpec spec = child_spec(invocation.args);
  // Read before the child is started, so a missing channel name fails the command without leaving
  // a process running.
  const std::string channel = required_string(invocation.args, "onEvent", "spawn");
  // The child's id is known only after spawn returns; terminated needs it to drop the handle.
  auto pid_box = std::make_shared<std::atomic<pid_t>>(-1);
  ChildEvents events{
      .on_stdout = [host = host_, channel](std::string line) {
        host->emit(channel, {{"event", "Stdout"}, {"payload", std::move(line)}});
      },
      .on_stderr = [host = host_, channel](std::string line) {
        host->emit(channel, {{"event", "Stderr"}, {"payload", std::move(line)}});
      },
      .on_error = [host = host_, channel](std::string message) {
        host->emit(channel, {{"event", "Error"}, {"payload", std::move(message)}});
      },
      .on_terminated = [this, channel, pid_box](ChildExit exit) {
        host_->emit(channel, {{"event", "Terminated"}, {"payload", exit_payload(exit)}});
        // Destroying the handle waits for the I/O thread, and this callback runs on that very
        // thread, so calling forget directly would make the thread wait for itself. The host runs
        // it later instead.
        host_->post([this, pid_box] { forget(pid_box->load()); });
      },
  };
  auto child = ChildProcess::spawn(spec, std::move(events));
  const pid_t pid = child->pid();
  // The box is shared because the callback outlives this call, and atomic because the id is stored
  // here but may be loaded on another thread.
  pid_box->store(pid);
  adopt(std::move(child));
  // Answered after adopt, so the page can use the id in stdin_write or kill as soon as it receives
  // it.
  invocation.respond.resolve(pid);
}

// Returns once the child is started; the page's answer comes later from the callbacks. For that
// reason the collected output and the responder are held by the callbacks and not by this stack
// frame.
void ShellPlugin::execute(const Invocation& invocation) {
  ChildSpec spec = child_spec(invocation.args);
  // Run to completion: nothing will write to its input, so it reads end-of-file at once.
  spec.stdin_pipe = false;
  struct Output {
    std::mutex mutex;
    std::string stdout_text;
    std::string stderr_text;
  };
  auto output = std::make_shared<Output>();
  auto pid_box = std::make_shared<std::atomic<pid_t>>(-1);
  ChildEvents events{
      .on_stdout = [output](std::string line) {
        std::lock_guard lock(output->mutex);
        // A newline is put after each line, so the lines "a" and "b" are collected as "a\nb\n".
        output->stdout_text += line + "\n";
      },
      .on_stderr = [output](std::string line) {
        std::lock_guard lock(output->mutex);
        output->stderr_text += line + "\n";
      },
      .on_error = [respond = invocation.respond](std::string message) { respond.reject(std::move(message)); },
      .on_terminated = [this, output, pid_box, respond = invocation.respond](ChildExit exit) {
        // Termination is reported after both streams have ended, so the collected text is complete
        // here. The answer extends the exit payload with "stdout" and "stderr".
        json result = exit_payload(exit);
        {
          std::lock_guard lock(output->mutex);
          result["stdout"] = output->stdout_text;
          result["stderr"] = output->stderr_text;
        }
        respond.resolve(std::move(result));
        host_->post([this, pid_box] { forget(pid_box->load()); });
      },
  };
  auto child = ChildProcess::spawn(spec, std::move(events));
  pid_box->store(child->pid());
  adopt(std::move(child));
}

// Text is passed on as its UTF-8 bytes, while a list gives one byte per number, which lets the
// page send data that is not valid text.
void ShellPlugin::write_stdin(const Invocation& invocation) {
  const pid_t pid = required_pid(invocation.args, "stdin_write");
  const auto buffer = invocation.args.find("buffer");
  std::string bytes;
  if (buffer != invocation.args.end() && buffer->is_string()) {
    bytes = buffer->get<std::string>();
  } else if (buffer != invocation.args.end() && buffer->is_array()) {
    for (const json& byte : *buffer) {
      // A negative number such as -1 is not stored as unsigned and fails the first test; 256 fails
      // the second.
      if (!byte.is_number_unsigned() || byte.get<unsigned>() > 255) {
        throw std::runtime_error("stdin_write: \"buffer\" bytes must be numbers from 0 to 255");
      }
      bytes.push_back(static_cast<char>(byte.get<unsigned>()));
    }
  } else {
    throw std::runtime_error("stdin_write needs \"buffer\" as a string or a list of bytes");
  }
  // The lock is held across the call so that forget cannot destroy the handle while it is in use.
  // The bytes are only queued, so a child that reads slowly does not hold up the lock.
  std::lock_guard lock(children_mutex_);
  const auto found = children_.find(pid);
  if (found == children_.end()) throw std::runtime_error("no running child process with id " + std::to_string(pid));
  found->second->write_stdin(std::move(bytes));
  invocation.respond.resolve(nullptr);
}

void ShellPlugin::kill(const Invocation& invocation) {
  const pid_t pid = required_pid(invocation.args, "kill");
  std::lock_guard lock(children_mutex_);
  const auto found = children_.find(pid);
  // A child that has ended but is not yet forgotten makes kill() return false and gets the same
  // error as an unknown id. The entry is left in the map on success, since the termination
  // callback leads to its removal.
  if (found == children_.end() || !found->second->kill()) {
    throw std::runtime_error("no running child process with id " + std::to_string(pid));
  }
  invocation.respond.resolve(nullptr);
}

void ShellPlugin::open(const Invocation& invocation) {
  const std::string address = required_string(invocation.args, "path", "open");
  // A chosen program is refused rather than ignored, so the caller is not led to think it was
  // used. An explicit null counts as no choice.
  if (const auto with = invocation.args.find("with"); with != invocation.args.end() && !with->is_null()) {
    throw std::runtime_error("open with a chosen program is not allowed; the system's default handler is used");
  }
  if (auto refusal = host_->context().policy.open_refusal(address)) throw std::runtime_error(*refusal);
  host_->shell().open_externally(address);
  invocation.respond.resolve(nullptr);
}

void ShellPlugin::on_exit() {
  std::map<pid_t, std::unique_ptr<ChildProcess>> children;
  {
    std::lock_guard lock(children_mutex_);
    // Emptying the shared map under the lock lets the slow part run without it, and makes later
    // lookups by id find nothing.
    children.swap(children_);
  }
  // All children are signalled before any handle is destroyed. Since each destructor waits for its
  // I/O thread, killing first lets the children end side by side instead of one after another. A
  // false result for a child that already ended needs no action.
  for (auto& [pid, child] : children) child->kill();
  children.clear();
}

}  // namespace rookwise_lib
