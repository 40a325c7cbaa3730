#pragma once
// One logger for every component. Lines look like
//   2026-12-15 04:21:00,123 [app.services.chrome_manager] INFO: Detected default browser: ...
// and go to standard error (or to a sink a test installs). Messages use printf placeholders.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qm::log {

enum class Level { debug, info, warning, error };

[[nodiscard]] std::string_view level_name(Level level);

// The line as written, without the trailing line feed; local time, milliseconds after a comma.
[[nodiscard]] std::string format_line(std::chrono::system_clock::time_point when, std::string_view component,
                                      Level level, std::string_view message);

// Records below the threshold are dropped. The default is info.
void set_threshold(Level level);
[[nodiscard]] Level threshold();

// Replaces where lines go (nullptr restores standard error). Tests use it to read log output.
using Sink = std::function<void(Level, std::string_view line)>;
void set_sink(Sink sink);

namespace detail {
[[nodiscard]] std::string format_c(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline const char* c_arg(const std::string& text) { return text.c_str(); }
inline const char* c_arg(const char* text) { return text; }
template <class T>
  requires std::is_arithmetic_v<T> || std::is_pointer_v<T>
T c_arg(T value) {
  return value;
}
}  // namespace detail

// printf-style formatting that also takes std::string arguments for %s.
template <class... Args>
[[nodiscard]] std::string sprintf(const char* format, const Args&... args) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  return detail::format_c(format, detail::c_arg(args)...);
#pragma GCC diagnostic pop
}

class Logger {
 public:
  explicit Logger(std::string component) : component_(std::move(component)) {}

  template <class... Args>
  void debug(const char* format, const Args&... args) const {
    if (enabled(Level::debug)) write(Level::debug, sprintf(format, args...));
  }
  template <class... Args>
  void info(const char* format, const Args&... args) const {
    if (enabled(Level::info)) write(Level::info, sprintf(format, args...));
  }
  template <class... Args>
  void warning(const char* format, const Args&... args) const {
    if (enabled(Level::warning)) write(Level::warning, sprintf(format, args...));
  }
  template <class... Args>
  void error(const char* format, const Args&... args) const {
    if (enabled(Level::error)) write(Level::error, sprintf(format, args...));
  }

  [[nodiscard]] static bool enabled(Level level) { return level >= threshold(); }
  void write(Level level, std::string_view message) const;
  [[nodiscard]] const std::string& component() const { return component_; }

 private:
  std::string component_;
};

}  // namespace qm::log
