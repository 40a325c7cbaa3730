#pragma once
// The task as the model receives it, headed by the current local date and time so that "today",
// "next Friday" or "this month" mean what the user meant.

#include <chrono>
#include <string>
#include <string_view>

namespace taskling {

// Local time in ISO 8601 with its UTC offset: 2025-03-04T09:15:27.123456+01:00, the fraction left
// out when it is zero.
[[nodiscard]] std::string local_iso8601(std::chrono::system_clock::time_point when);

// "Current date and time: <local time>\n\nTask:\n<task>"
[[nodiscard]] std::string dated_task(std::string_view task,
                                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace taskling
