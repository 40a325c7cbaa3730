/*
 * Shows notifications through UNUserNotificationCenter and keeps its own record of them.
 * Permission questions go to the centre, whose answers arrive on another queue and are brought
 * back through the post function given to the constructor. Showing adds an entry to shown_,
 * closing removes it, and the active list is read from there without asking the centre. Outside an
 * application bundle the centre is not touched: permission stays at prompt and showing throws.
 */
#include "platform/macos/user_notifications.hpp"

#include "platform/macos/objc.hpp"

#include <stdexcept>

namespace rookwise_lib::platform {
namespace {

// UNAuthorizationOptions: badge 1, sound 2, alert 4.
constexpr unsigned long kAlertSoundBadge = 7;

// To be checked before center(): the notification centre raises an Objective-C exception in a
// process without a bundle.
bool in_bundle() {
  return objc::send(objc::send(objc::cls("NSBundle"), "mainBundle"), "bundleIdentifier") != nullptr;
}

id center() { return objc::send(objc::cls("UNUserNotificationCenter"), "currentNotificationCenter"); }

NotificationPermission from_status(long status) {
  // UNAuthorizationStatus: 0 not determined, 1 denied, 2 authorized, 3 provisional, 4 ephemeral.
  if (status == 1) return NotificationPermission::denied;
  // Provisional and ephemeral authorization also let notifications through, so 2, 3 and 4 all
  // count as granted.
  if (status >= 2) return NotificationPermission::granted;
  return NotificationPermission::prompt;
}

id one_element_array(id element) { return objc::send(objc::cls("NSArray"), "arrayWithObject:", element); }

}  // namespace

UserNotificationsNotifier::UserNotificationsNotifier(std::function<void(std::function<void()>)> post)
    : post_(std::move(post)) {}

// Outside a bundle done runs before this returns; otherwise it runs later, as a posted task.
void UserNotificationsNotifier::permission(std::function<void(NotificationPermission)> done) {
  if (!in_bundle()) {
    done(NotificationPermission::prompt);
    return;
  }
  // A local copy, so that the block captures the function itself and not this; the answer may come
  // after the call has long returned.
  auto post = post_;
  objc::send<void>(center(), "getNotificationSettingsWithCompletionHandler:", ^(id settings) {
    const long status = objc::send<long>(settings, "authorizationStatus");
    post([done, status] { done(from_status(status)); });
  });
}

// The system asks the user only while the status is undetermined; later calls report the earlier
// decision.
void UserNotificationsNotifier::request_permission(std::function<void(NotificationPermission)> done) {
  if (!in_bundle()) {
    done(NotificationPermission::prompt);
    return;
  }
  auto post = post_;
  objc::send<void>(center(), "requestAuthorizationWithOptions:completionHandler:", kAlertSoundBadge,
                   ^(bool granted, id /*error*/) {
                     post([done, granted] {
                       done(granted ? NotificationPermission::granted : NotificationPermission::denied);
                     });
                   });
}

void UserNotificationsNotifier::show(const Notification& notification) {
  if (!in_bundle()) throw std::runtime_error("notifications need the application bundle");
  id content = objc::make("UNMutableNotificationContent");
  objc::send<void>(content, "setTitle:", objc::string(notification.title));
  objc::send<void>(content, "setBody:", objc::string(notification.body));
  // The extra data is stored as JSON text because userInfo accepts only property-list values.
  objc::send<void>(content, "setUserInfo:",
                   objc::send(objc::cls("NSDictionary"), "dictionaryWithObject:forKey:",
                              objc::string(notification.extra.dump()), objc::string("extra")));
  // The identifier is the id in decimal, 7 becoming "7", and close builds the same string to find
  // it. Reusing an id replaces the earlier notification, and a nil trigger delivers at once.
  id request = objc::send(objc::cls("UNNotificationRequest"), "requestWithIdentifier:content:trigger:",
                          objc::string(std::to_string(notification.id)), content, static_cast<id>(nullptr));
  objc::send<void>(center(), "addNotificationRequest:withCompletionHandler:", request, static_cast<id>(nullptr));
  objc::send<void>(content, "release");
  // Records what was handed to the centre; delivery itself is not awaited.
  shown_[notification.id] = notification;
}

void UserNotificationsNotifier::close(int id) {
  // The entry is erased first, so an unknown id, or one closed twice, ends here without a message
  // to the centre.
  if (shown_.erase(id) == 0 || !in_bundle()) return;
  objc::send<void>(center(), "removeDeliveredNotificationsWithIdentifiers:",
                   one_element_array(objc::string(std::to_string(id))));
}

std::vector<Notification> UserNotificationsNotifier::active() const {
  std::vector<Notification> list;
  for (const auto& [id, notification] : shown_) list.push_back(notification);
  return list;
}

// The centre's one delegate is the foreground-presentation delegate, which handles no responses,
// so clicks are not reported on macOS.
void UserNotificationsNotifier::set_click_handler(std::function<void(const Notification&)> /*handler*/) {}

}  // namespace rookwise_lib::platform
