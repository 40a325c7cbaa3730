#pragma once
// Notifications for the page: permission query and request, show with a title, a body and extra
// data, the active list, and a click reported to the page as "notification://actionPerformed".

#include "plugins/plugin.hpp"

namespace rookwise_lib {

class NotificationPlugin final : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "notification"; }
  void initialize(PluginHost& host, Dispatcher& dispatcher) override;
  [[nodiscard]] std::vector<std::string> page_scripts() const override;

 private:
  void notify(const Invocation& invocation);
  PluginHost* host_ = nullptr;
  int next_id_ = 1;
};

}  // namespace rookwise_lib
