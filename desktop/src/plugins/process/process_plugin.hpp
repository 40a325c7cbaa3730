#pragma once
// The application process for the page: exit with a code, restart (after an update).

#include "plugins/plugin.hpp"

namespace rookwise_lib {

class ProcessPlugin final : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "process"; }
  void initialize(PluginHost& host, Dispatcher& dispatcher) override;
};

}  // namespace rookwise_lib
