/*
 * While an instance lives, the process-wide log sink and threshold are its own: the constructor
 * lowers the threshold to debug and collects lines, and the destructor removes the sink and
 * restores the threshold, so two captures must not overlap.
 */
#pragma once
// Collects the log lines written while it lives (debug included), for tests that check them.

#include <string>
#include <string_view>
#include <vector>

#include "qm/log.hpp"

namespace taskling::testing {

class LogCapture {
 public:
  LogCapture() : previous_threshold_(qm::log::threshold()) {
    qm::log::set_threshold(qm::log::Level::debug);
    // The sink holds a pointer to this object, which is why copying is deleted below.
    qm::log::set_sink([this](qm::log::Level, std::string_view line) { lines_.emplace_back(line); });
  }
  ~LogCapture() {
    // The sink goes first, since it writes to lines_, which is about to be destroyed.
    qm::log::set_sink(nullptr);
    qm::log::set_threshold(previous_threshold_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  [[nodiscard]] int count_containing(std::string_view text) const {
    int count = 0;
    // Counts matching lines, not occurrences: a line holding the text twice adds one.
    for (const std::string& line : lines_) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

 private:
  qm::log::Level previous_threshold_;
  std::vector<std::string> lines_;
};

}  // namespace taskling::testing
