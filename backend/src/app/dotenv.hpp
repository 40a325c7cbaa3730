#pragma once
// The `.env` file: deployment settings that the launcher does not pass. Lines are NAME=value
// (an "export " before the name is allowed); blank lines and lines starting with '#' are ignored.
// A value may be in single quotes (taken literally) or double quotes (the escapes \n, \t, \r,
// \" and a doubled backslash decoded); an unquoted value ends at a '#' that follows a blank.
// Nothing is expanded.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace taskling {

struct DotenvEntry {
  std::string name;
  std::string value;
};

struct DotenvContent {
  std::vector<DotenvEntry> entries;   // in file order
  std::vector<int> malformed_lines;   // 1-based numbers of lines that are not NAME=value
};

[[nodiscard]] DotenvContent parse_dotenv(std::string_view text);

// Sets each variable of the file that the environment does not hold yet, so values passed by
// the launcher win; when the file names a variable twice, the later line counts. A missing file
// does nothing; an unreadable one or malformed lines are logged as warnings (never their text,
// which may hold secrets).
void load_dotenv(const std::filesystem::path& file);

}  // namespace taskling
