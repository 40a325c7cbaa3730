#include "foreground_notifications/foreground_notifications.hpp"

namespace foreground_notifications {

// Notification servers on Linux show notifications whichever application is active; there is no
// delegate to install.
void setup() {}

}  // namespace foreground_notifications
