#pragma once
// Notifications through libnotify (org.freedesktop.Notifications on the session bus). The
// permission is this application's own per-user setting: the first request grants it when a
// notification server answers.

#include "platform/notifier.hpp"
#include "plugins/notification/permission_store.hpp"

#include <map>
#include <string>

typedef struct _NotifyNotification NotifyNotification;

namespace rookwise_lib::platform {

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier(std::string application_name, std::filesystem::path permission_file);
  ~LibnotifyNotifier() override;

  void permission(std::function<void(NotificationPermission)> done) override;
  void request_permission(std::function<void(NotificationPermission)> done) override;
  void show(const Notification& notification) override;
  void close(int id) override;
  [[nodiscard]] std::vector<Notification> active() const override;
  void set_click_handler(std::function<void(const Notification&)> handler) override;

 private:
  struct Shown {
    Notification notification;
    NotifyNotification* handle = nullptr;
  };
  void ensure_initialised();
  void clicked(int id);
  void closed(int id);

  std::string application_name_;
  PermissionStore permissions_;
  std::map<int, Shown> shown_;
  std::function<void(const Notification&)> click_handler_;
};

}  // namespace rookwise_lib::platform
