#include "foreground_notifications/foreground_notifications.hpp"

#include "platform/macos/objc.hpp"

#include <cstdio>

namespace foreground_notifications {

namespace objc = rookwise_lib::platform::objc;

namespace {
// UNNotificationPresentationOptions: banner (16) + list (8) + sound (2); no badge.
constexpr unsigned long kPresentBannerListSound = 26;
}  // namespace

void will_present(void* /*self*/, void* /*selector*/, void* /*center*/, void* /*notification*/,
                  void* completion_handler) {
  // The handler is a block; blocks are called like functions.
  auto handler = (void (^)(unsigned long))completion_handler;
  handler(kPresentBannerListSound);
}

void setup() {
  id bundle = objc::send(objc::cls("NSBundle"), "mainBundle");
  if (objc::send(bundle, "bundleIdentifier") == nullptr) {
    std::fputs("foreground_notifications::setup skipped (no bundle identifier)\n", stderr);
    return;
  }
  Class delegate_class = objc::declare_class("QMForegroundNotifDelegate");
  if (delegate_class == nullptr) return;
  class_addMethod(delegate_class, sel_registerName("userNotificationCenter:willPresentNotification:withCompletionHandler:"),
                  reinterpret_cast<IMP>(will_present), "v@:@@@?");
  objc_registerClassPair(delegate_class);
  // Lives as long as the process: the centre does not retain its delegate.
  id delegate = objc::send(objc::send(reinterpret_cast<id>(delegate_class), "alloc"), "init");
  id center = objc::send(objc::cls("UNUserNotificationCenter"), "currentNotificationCenter");
  objc::send<void>(center, "setDelegate:", delegate);
}

}  // namespace foreground_notifications
