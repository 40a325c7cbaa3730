/*
 * Formats a moment as local ISO 8601 time with its UTC offset and puts it above a task's text.
 */
#include "app/services/dated_task.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace taskling {

std::string local_iso8601(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto since_epoch = when.time_since_epoch();
  // Rounds down rather than towards zero, so the fraction is never negative: 0.25 s before the
  // epoch becomes second -1 plus 750000 microseconds.
  auto seconds_part = floor<seconds>(since_epoch);
  const auto micros = duration_cast<microseconds>(since_epoch - seconds_part).count();
  const time_t whole = static_cast<time_t>(seconds_part.count());
  struct tm local {};
  localtime_r(&whole, &local);

  char date_time[80];
  std::snprintf(date_time, sizeof date_time, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string text = date_time;
  // Anything finer than a microsecond is already cut off. The padding matters: 1234 microseconds
  // must read ".001234".
  if (micros != 0) {
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
    text += fraction;
  }
  const long offset_minutes = local.tm_gmtoff / 60;
  char offset[32];
  // The sign is written separately and the digits come from the absolute value: -12600 s is -210
  // minutes, giving "-03:30".
  std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+', std::labs(offset_minutes) / 60,
                std::labs(offset_minutes) % 60);
  return text + offset;
}

std::string dated_task(std::string_view task, std::chrono::system_clock::time_point now) {
  return "Current date and time: " + local_iso8601(now) + "\n\nTask:\n" + std::string(task);
}

}  // namespace taskling
