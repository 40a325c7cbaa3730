#pragma once
// Notifications through UNUserNotificationCenter. The centre exists only for an application
// bundle; outside one (development runs) nothing can be shown and the permission stays undecided.

#include "platform/notifier.hpp"

#include <functional>
#include <map>

namespace rookwise_lib::platform {

class UserNotificationsNotifier final : public Notifier {
 public:
  // `post` runs a task on the main thread; the centre answers on threads of its own.
  explicit UserNotificationsNotifier(std::function<void(std::function<void()>)> post);

  void permission(std::function<void(NotificationPermission)> done) override;
  void request_permission(std::function<void(NotificationPermission)> done) override;
  void show(const Notification& notification) override;
  void close(int id) override;
  [[nodiscard]] std::vector<Notification> active() const override;
  void set_click_handler(std::function<void(const Notification&)> handler) override;

 private:
  std::function<void(std::function<void()>)> post_;
  std::map<int, Notification> shown_;
};

}  // namespace rookwise_lib::platform
