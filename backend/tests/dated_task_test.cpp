// The date line in front of every task the model receives.

#include "app/services/dated_task.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace taskling {
namespace {

using namespace std::chrono;

// Sets TZ for the test and puts the previous value back.
class TimeZone {
 public:
  // TZ belongs to the whole process, so no other thread should read local time while such an
  // object lives. tzset() makes the C library take up the new value.
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (previous_.empty()) ::unsetenv("TZ");
    else ::setenv("TZ", previous_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string previous_;
};

TEST(DatedTask, LocalTimeWithOffset) {
  // 2025-03-04T08:15:27.123456Z
  const auto instant = system_clock::time_point(seconds(1741076127)) + microseconds(123456);
  // POSIX zone strings count westward, so CET-1 is one hour ahead of UTC and <-0330>3:30 is behind
  // it: 08:15 becomes 04:45. A fraction is printed with six digits, 5 microseconds as .000005, and
  // left out when it is zero.
  const struct {
    const char* zone;
    system_clock::time_point when;
    std::string text;
  } cases[] = {
      {"CET-1", instant, "2025-03-04T09:15:27.123456+01:00"},
      {"UTC0", instant, "2025-03-04T08:15:27.123456+00:00"},
      {"<-0330>3:30", instant, "2025-03-04T04:45:27.123456-03:30"},
      {"UTC0", time_point_cast<seconds>(instant), "2025-03-04T08:15:27+00:00"},
      {"UTC0", time_point_cast<seconds>(instant) + microseconds(5), "2025-03-04T08:15:27.000005+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // Lives for one round of the loop, so each row starts from the original zone.
    TimeZone zone(c.zone);
    EXPECT_EQ(local_iso8601(c.when), c.text);
  }
}

TEST(DatedTask, DateLineBlankLineAndTask) {
  TimeZone zone("UTC0");
  // The line break inside the task has to survive unchanged.
  EXPECT_EQ(dated_task("Find flights\nto Oslo", system_clock::time_point(seconds(1741076127))),
            "Current date and time: 2025-03-04T08:15:27+00:00\n\nTask:\nFind flights\nto Oslo");
}

}  // namespace
}  // namespace taskling
