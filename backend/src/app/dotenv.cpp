/*
 * Reads a .env file into the process environment in two stages. parse_dotenv is pure: it cuts the
 * text into lines and sorts them into entries and the numbers of malformed lines, without touching
 * the environment. load_dotenv does the file access, logs what was refused and sets the variables,
 * so it has to run before the settings are read from the environment.
 */
#include "app/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <iterator>
#include <system_error>

#include "qm/log.hpp"

namespace taskling {
namespace {

const qm::log::Logger log{"app.config"};

constexpr std::string_view blanks = " \t";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Letters, digits and underscores, not starting with a digit. The ranges are spelled out so that
// the locale has no say.
bool is_name(std::string_view text) {
  if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// After a closing quote only blanks and a comment may follow.
bool only_comment_left(std::string_view rest) {
  rest = trim(rest);
  return rest.empty() || rest.front() == '#';
}

// Expects text that starts with its quote character; the same character closes the value. The
// result is empty when the quote never closes or when something other than a comment follows it:
// "a" # b gives a, while "a" b is refused.
std::optional<std::string> parse_quoted(std::string_view text) {
  const char quote = text.front();
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == quote) return only_comment_left(text.substr(i + 1)) ? std::optional(value) : std::nullopt;
    // Escapes exist in double quotes only. Taking the next character here keeps an escaped quote
    // from ending the value.
    if (c == '\\' && quote == '"' && i + 1 < text.size()) {
      const char next = text[++i];
      switch (next) {
        case 'n': value.push_back('\n'); break;
        case 't': value.push_back('\t'); break;
        case 'r': value.push_back('\r'); break;
        case '"':
        case '\\': value.push_back(next); break;
        // An unknown escape keeps its backslash, so "\d" stays two characters.
        default: value.push_back('\\'); value.push_back(next);
      }
      continue;
    }
    value.push_back(c);
  }
  return std::nullopt;  // no closing quote
}

// The scan starts at 1 because each '#' is judged by the character before it: a#b # note gives
// a#b.
std::string parse_unquoted(std::string_view text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '#' && (text[i - 1] == ' ' || text[i - 1] == '\t')) return std::string(trim(text.substr(0, i)));
  }
  return std::string(trim(text));
}

// Nothing for a line that is not NAME=value.
std::optional<DotenvEntry> parse_line(std::string_view line) {
  // A NUL would cut the name or value short when it is handed to setenv as a C string.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  line = trim(line);
  if (line.starts_with("export ")) line = trim(line.substr(7));
  // The first '=' splits the line, so A=b=c gives A the value b=c.
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  DotenvEntry entry{std::string(trim(line.substr(0, equals))), {}};
  if (!is_name(entry.name)) return std::nullopt;
  const std::string_view raw = trim(line.substr(equals + 1));
  if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
    auto value = parse_quoted(raw);
    if (!value) return std::nullopt;
    entry.value = std::move(*value);
  } else {
    entry.value = parse_unquoted(raw);
  }
  return entry;
}

}  // namespace

DotenvContent parse_dotenv(std::string_view text) {
  DotenvContent content;
  // Counts every line, also the skipped ones, so that the numbers in the warnings match the file.
  int number = 0;
  while (!text.empty()) {
    ++number;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final newline the rest of the text is the last line; removing all of it ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Files with Windows line endings leave a '\r' behind, which trim does not count as a blank.
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (auto entry = parse_line(line)) {
      content.entries.push_back(std::move(*entry));
    } else {
      content.malformed_lines.push_back(number);
    }
  }
  return content;
}

void load_dotenv(const std::filesystem::path& file) {
  std::error_code error;
  // Only a file known to be missing is passed over in silence; when the check itself fails,
  // control goes on to the warning below.
  if (!std::filesystem::exists(file, error) && !error) return;
  // Opening a directory for reading can succeed on Linux, so the kind of file is checked first.
  const bool regular = std::filesystem::is_regular_file(file, error);
  std::ifstream in;
  if (regular) in.open(file, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!regular || !in.is_open() || in.bad()) {
    log.warning("Cannot read %s; its settings are not applied. Check that it is a readable file.", file.string());
    return;
  }
  const DotenvContent content = parse_dotenv(text);
  for (int line : content.malformed_lines) {
    log.warning("Ignoring line %d of %s: it is not of the form NAME=value", line, file.string());
  }
  // Since setenv below does not overwrite, setting the entries in file order would let the first
  // of two equal names win; the map keeps the last.
  std::map<std::string, std::string> last_values;
  for (const DotenvEntry& entry : content.entries) last_values[entry.name] = entry.value;
  for (const auto& [name, value] : last_values) ::setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
}

}  // namespace taskling
