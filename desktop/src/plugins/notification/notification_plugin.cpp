/*
 * Carries the page's notification commands to the shell's notifier and its clicks back to the page
 * as events. Permission arrives through a callback, so those commands copy their responder into it
 * and may return before they have answered. Showing a notification takes two steps: the arguments
 * are checked at once, then the permission is read, and only a granted one leads to show().
 */
#include "plugins/notification/notification_plugin.hpp"

#include "notification.hpp"
#include "platform/shell.hpp"

#include <stdexcept>

namespace rookwise_lib {
namespace {

using nlohmann::json;
using platform::NotificationPermission;

json to_json(const platform::Notification& notification) {
  return {{"id", notification.id},
          {"title", notification.title},
          {"body", notification.body},
          {"extra", notification.extra}};
}

}  // namespace

void NotificationPlugin::initialize(PluginHost& host, Dispatcher& dispatcher) {
  host_ = &host;
  // The handler keeps a reference to the host, which must therefore live as long as the handler
  // can be called.
  host.shell().notifier().set_click_handler([&host](const platform::Notification& notification) {
    host.emit("notification://actionPerformed", {{"actionId", "default"}, {"notification", to_json(notification)}});
  });

  dispatcher.add_command("plugin:notification|is_permission_granted", [this](const Invocation& call) {
    // Undecided answers null: the page then asks with request_permission.
    host_->shell().notifier().permission([respond = call.respond](NotificationPermission permission) {
      if (permission == NotificationPermission::prompt) {
        respond.resolve(nullptr);
      } else {
        // A decided permission is answered as a boolean: true for granted, false for denied.
        respond.resolve(permission == NotificationPermission::granted);
      }
    });
  });
  dispatcher.add_command("plugin:notification|request_permission", [this](const Invocation& call) {
    host_->shell().notifier().request_permission([respond = call.respond](NotificationPermission permission) {
      respond.resolve(std::string(platform::permission_name(permission)));
    });
  });
  dispatcher.add_command("plugin:notification|notify", [this](const Invocation& call) { notify(call); });
  dispatcher.add_command("plugin:notification|get_active", [this](const Invocation& call) {
    json list = json::array();
    for (const auto& notification : host_->shell().notifier().active()) list.push_back(to_json(notification));
    call.respond.resolve(std::move(list));
  });
  dispatcher.add_command("plugin:notification|remove_active", [this](const Invocation& call) {
    // A missing list counts as empty, so the command then closes nothing and still succeeds.
    const json list = call.args.value("notifications", json::array());
    if (!list.is_array()) throw std::runtime_error("remove_active needs \"notifications\", a list of {id}");
    for (const json& entry : list) {
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_number_integer()) {
        throw std::runtime_error("remove_active needs \"notifications\", a list of {id}");
      }
      // Entries are closed as they are checked: with ids 1, 2 and then a malformed entry, 1 and 2
      // are closed before the error is thrown.
      host_->shell().notifier().close(entry["id"].get<int>());
    }
    call.respond.resolve(nullptr);
  });
}

std::vector<std::string> NotificationPlugin::page_scripts() const { return {std::string(kNotificationJs)}; }

void NotificationPlugin::notify(const Invocation& invocation) {
  const json options = invocation.args.value("options", json::object());
  if (!options.is_object() || !options.contains("title") || !options["title"].is_string()) {
    throw std::runtime_error("notify needs \"options\" with a \"title\" string");
  }
  platform::Notification notification;
  // Without an integer id the counter supplies one, starting at 1; an id such as "7" or 2.5 counts
  // as none.
  notification.id = options.contains("id") && options["id"].is_number_integer() ? options["id"].get<int>() : next_id_++;
  notification.title = options["title"].get<std::string>();
  // An absent body becomes empty text, but one of another type makes value() throw.
  notification.body = options.value("body", "");
  notification.extra = options.value("extra", json::object());
  // The notification and responder are captured by copy because the callback may outlive this call
  // and its invocation.
  host_->shell().notifier().permission([this, notification, respond = invocation.respond](NotificationPermission permission) {
    if (permission != NotificationPermission::granted) {
      respond.reject("Notifications are not permitted (permission is \"" +
                     std::string(platform::permission_name(permission)) + "\"); request permission first");
      return;
    }
    // notify() may have returned by now, so an exception could not reach its caller; a refusal is
    // turned into a rejection.
    try {
      host_->shell().notifier().show(notification);
      respond.resolve(nullptr);
    } catch (const std::exception& error) {
      respond.reject(error.what());
    }
  });
}

}  // namespace rookwise_lib
