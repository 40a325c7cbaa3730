#include "platform/gtk/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include <stdexcept>

namespace rookwise_lib::platform {
namespace {

struct CallbackData {
  LibnotifyNotifier* notifier;
  int id;
};

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string application_name, std::filesystem::path permission_file)
    : application_name_(std::move(application_name)), permissions_(std::move(permission_file)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  // The loop has ended, so no signal can reach this object any more.
  for (auto& [id, shown] : shown_) g_object_unref(shown.handle);
  if (notify_is_initted()) notify_uninit();
}

void LibnotifyNotifier::ensure_initialised() {
  if (!notify_is_initted() && !notify_init(application_name_.c_str())) {
    throw std::runtime_error("libnotify could not be initialised");
  }
}

void LibnotifyNotifier::permission(std::function<void(NotificationPermission)> done) { done(permissions_.load()); }

void LibnotifyNotifier::request_permission(std::function<void(NotificationPermission)> done) {
  const NotificationPermission stored = permissions_.load();
  if (stored != NotificationPermission::prompt) {
    done(stored);
    return;
  }
  // There is no system prompt on Linux: a notification server that answers means the user's
  // desktop shows notifications, and that decides it. Without one nothing is decided yet.
  ensure_initialised();
  char* name = nullptr;
  if (!notify_get_server_info(&name, nullptr, nullptr, nullptr)) {
    done(NotificationPermission::prompt);
    return;
  }
  g_free(name);
  permissions_.save(NotificationPermission::granted);
  done(NotificationPermission::granted);
}

void LibnotifyNotifier::show(const Notification& notification) {
  ensure_initialised();
  close(notification.id);
  NotifyNotification* handle =
      notify_notification_new(notification.title.c_str(), notification.body.c_str(), nullptr);
  // The "default" action is what a click on the notification itself invokes.
  notify_notification_add_action(
      handle, "default", "Open",
      [](NotifyNotification*, char*, gpointer data) {
        auto* callback = static_cast<CallbackData*>(data);
        callback->notifier->clicked(callback->id);
      },
      new CallbackData{this, notification.id}, [](gpointer data) { delete static_cast<CallbackData*>(data); });
  g_signal_connect_data(
      handle, "closed",
      G_CALLBACK(+[](NotifyNotification*, gpointer data) {
        auto* callback = static_cast<CallbackData*>(data);
        callback->notifier->closed(callback->id);
      }),
      new CallbackData{this, notification.id},
      [](gpointer data, GClosure*) { delete static_cast<CallbackData*>(data); }, GConnectFlags{});
  GError* error = nullptr;
  if (!notify_notification_show(handle, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    g_object_unref(handle);
    throw std::runtime_error("the notification could not be shown: " + message);
  }
  shown_[notification.id] = Shown{notification, handle};
}

void LibnotifyNotifier::close(int id) {
  const auto found = shown_.find(id);
  if (found == shown_.end()) return;
  NotifyNotification* handle = found->second.handle;
  // Forgotten first, so the "closed" signal this causes finds nothing left to release.
  shown_.erase(found);
  notify_notification_close(handle, nullptr);
  g_object_unref(handle);
}

std::vector<Notification> LibnotifyNotifier::active() const {
  std::vector<Notification> list;
  for (const auto& [id, shown] : shown_) list.push_back(shown.notification);
  return list;
}

void LibnotifyNotifier::set_click_handler(std::function<void(const Notification&)> handler) {
  click_handler_ = std::move(handler);
}

void LibnotifyNotifier::clicked(int id) {
  const auto found = shown_.find(id);
  if (found == shown_.end()) return;
  // A click dismisses the notification; the server's "closed" signal follows only later, and a
  // page asking for the active list in between must not see it still there. The handle is let go
  // once this signal emission is over, not from inside it.
  const Notification notification = found->second.notification;
  g_idle_add(
      [](gpointer handle) {
        g_object_unref(handle);
        return G_SOURCE_REMOVE;
      },
      found->second.handle);
  shown_.erase(found);
  if (click_handler_) click_handler_(notification);
}

void LibnotifyNotifier::closed(int id) {
  const auto found = shown_.find(id);
  if (found == shown_.end()) return;
  NotifyNotification* handle = found->second.handle;
  shown_.erase(found);
  g_object_unref(handle);
}

}  // namespace rookwise_lib::platform
