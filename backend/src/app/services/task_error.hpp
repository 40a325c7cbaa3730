#pragma once
// A failure of a task run whose message is written for the user: the task socket sends it to the
// client verbatim, while every other failure reaches the user only as "Task failed".

#include <stdexcept>

namespace taskling {

class TaskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace taskling
