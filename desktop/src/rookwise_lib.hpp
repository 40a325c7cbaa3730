#pragma once
// The desktop shell of quillomark-dev.

namespace rookwise_lib {

// Builds the application context, opens the main window on the interface and runs until the
// application ends; exits the process (or restarts it) instead of returning.
[[noreturn]] void run();

}  // namespace rookwise_lib
