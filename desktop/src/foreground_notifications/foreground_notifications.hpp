#pragma once
// macOS hides notifications of the active application unless the user-notification centre has a
// delegate that asks to present them. setup installs that delegate (QMForegroundNotifDelegate,
// declared through the Objective-C runtime) once per process. Linux notification servers show
// notifications whatever application is active, so there setup has nothing to do.

namespace foreground_notifications {

// Main thread, once, after the main window exists.
void setup();

#ifdef __APPLE__
// The delegate method userNotificationCenter:willPresentNotification:withCompletionHandler:
// (banner | list | sound).
void will_present(void* self, void* selector, void* center, void* notification, void* completion_handler);
#endif

}  // namespace foreground_notifications
