#pragma once
// Self-update from the release feed: check, download (with Started/Progress/Finished events),
// verify the minisign signature against the build's public key, install in place. The network
// and the unpacking run on worker threads; answers and events reach the page on the main thread.

#include "plugins/plugin.hpp"
#include "plugins/updater/updater_settings.hpp"

namespace rookwise_lib {

class UpdaterPlugin final : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "updater"; }
  void initialize(PluginHost& host, Dispatcher& dispatcher) override;

 private:
  void check(const Invocation& invocation);
  void download_and_or_install(const Invocation& invocation, bool download, bool install);

  PluginHost* host_ = nullptr;
  updater::UpdaterSettings settings_;
};

}  // namespace rookwise_lib
