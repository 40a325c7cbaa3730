#pragma once
// Runs one function on a dedicated thread with a stack of a given size and waits for it. The
// application context is built this way: it is large, and the main thread's stack is not
// guaranteed to hold it.

#include <cstddef>
#include <functional>

namespace rookwise_lib {

// Returns false when the thread cannot be created (the function did not run).
[[nodiscard]] bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace rookwise_lib
