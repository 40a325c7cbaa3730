#pragma once
// Test helpers: a temporary folder removed with everything in it, file reading and writing, and
// running a program to completion from an argument vector.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace rookwise_lib::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content, bool executable = false);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

struct ProgramResult {
  int exit_code = -1;  // -1 when a signal ended it
  std::string output;  // standard output and error, line by line
};

// Runs an absolute program with arguments (no shell) and waits for it to end.
[[nodiscard]] ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::string>& environment = {});

}  // namespace rookwise_lib::testing
