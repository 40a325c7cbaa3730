#pragma once
// System notifications: libnotify on Linux, the user-notification centre on macOS.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rookwise_lib::platform {

enum class NotificationPermission { granted, denied, prompt };

[[nodiscard]] std::string_view permission_name(NotificationPermission permission);

struct Notification {
  int id = 0;
  std::string title;
  std::string body;
  nlohmann::json extra;  // handed back when the notification is clicked
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Callbacks run on the main thread.
  virtual void permission(std::function<void(NotificationPermission)> done) = 0;
  // Asks once; a decided state is answered again without asking.
  virtual void request_permission(std::function<void(NotificationPermission)> done) = 0;
  // Throws std::runtime_error when the system refuses the notification.
  virtual void show(const Notification& notification) = 0;
  virtual void close(int id) = 0;
  [[nodiscard]] virtual std::vector<Notification> active() const = 0;
  // Called with the clicked notification.
  virtual void set_click_handler(std::function<void(const Notification&)> handler) = 0;
};

}  // namespace rookwise_lib::platform
