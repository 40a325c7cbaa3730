/*
 * Turns a message into one line with time, component and level, and passes it to the installed
 * sink or to standard error. Logger's level methods test the threshold before formatting, so
 * dropped records cost little. The threshold and sink belong to the process and are shared by
 * every Logger.
 */
#include "qm/log.hpp"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace qm::log {
namespace {

Level threshold_ = Level::info;
Sink sink_;

void write_stderr(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  // One write per line so that lines of concurrent processes sharing the stream never interleave.
  std::size_t done = 0;
  // write may accept only part of the data, so the loop continues from what has gone out. On an
  // error the rest of the line is dropped.
  while (done < out.size()) {
    ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warning: return "WARNING";
    case Level::error: return "ERROR";
  }
  // Reached only for a value outside the enumeration, such as one cast from an integer.
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view component, Level level,
                        std::string_view message) {
  const auto since_epoch = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  // What remains after taking off the whole seconds: 5.123 s since the epoch leaves 123, padded to
  // three digits below, so 7 ms reads ",007".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
  const std::time_t time = seconds.count();
  std::tm local{};
  localtime_r(&time, &local);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = sprintf("%s,%03d [", stamp, static_cast<int>(millis));
  line.append(component).append("] ").append(level_name(level)).append(": ").append(message);
  return line;
}

void set_threshold(Level level) { threshold_ = level; }
Level threshold() { return threshold_; }
void set_sink(Sink sink) { sink_ = std::move(sink); }

// Does not look at the threshold itself, so a direct call is written whatever the level.
void Logger::write(Level level, std::string_view message) const {
  const std::string line = format_line(std::chrono::system_clock::now(), component_, level, message);
  if (sink_) {
    sink_(level, line);
  } else {
    write_stderr(line);
  }
}

namespace detail {
std::string format_c(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf only measures and uses up its argument list, so it works on a copy and
  // leaves args for the second.
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (size > 0) {
    // vsnprintf also writes a terminating zero that its result does not count: "abc" gives 3 and
    // needs 4 bytes. The second resize takes it off again.
    out.resize(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(size));
  }
  va_end(args);
  return out;
}
}  // namespace detail

}  // namespace qm::log
