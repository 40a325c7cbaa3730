/*
 * Gives tests a folder of their own, whole-file reads and writes, and a blocking way to run a
 * program. The last turns the callbacks of ChildProcess into a plain call: they collect output and
 * exit code under one mutex while the caller sleeps on a condition variable until the end is
 * reported.
 */
#include "temp_folder.hpp"

#include "plugins/shell/child_process.hpp"

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace rookwise_lib::testing {

TempFolder::TempFolder() {
  // A TMPDIR that is set but empty counts as unset; otherwise the pattern would start at the file
  // system's root.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qm-desktop-test.XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& content, bool executable) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }
  if (executable) {
    // Replaces the mode with exactly 0755 rather than adding bits to it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::string>& environment) {
  std::mutex mutex;
  std::condition_variable changed;
  ProgramResult result;
  bool done = false;
  // Serves both streams and the error reports, so their lines mix in order of arrival. Each gets a
  // line end, even a last line that had none.
  auto append = [&](std::string line) {
    std::lock_guard lock(mutex);
    result.output += line + "\n";
  };
  ChildSpec spec{.program = program, .arguments = arguments, .environment = environment, .stdin_pipe = false};
  auto child = ChildProcess::spawn(spec, {.on_stdout = append,
                                          .on_stderr = append,
                                          .on_error = append,
                                          .on_terminated = [&](ChildExit exit) {
                                            std::lock_guard lock(mutex);
                                            result.exit_code = exit.code.value_or(-1);
                                            done = true;
                                            // Notifying with the mutex held matters because
                                            // changed lives on the waiting caller's stack: the
                                            // caller cannot wake, return and destroy it before
                                            // this callback lets go.
                                            changed.notify_all();
                                          }});
  // Declared after child, so it is unlocked before child is destroyed.
  std::unique_lock lock(mutex);
  // The predicate covers a program that ended before the wait began, when the notification has
  // already passed.
  changed.wait(lock, [&] { return done; });
  return result;
}

}  // namespace rookwise_lib::testing
