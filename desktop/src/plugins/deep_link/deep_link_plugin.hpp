#pragma once
// Deep links: URLs of the configured schemes ("quillomark:") the application is opened with, at
// start or while it runs, are pushed to the page as "deep-link://new-url" with the list of URL
// texts; get_current answers the latest.

#include "plugins/plugin.hpp"

#include <optional>

namespace rookwise_lib {

class DeepLinkPlugin final : public Plugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "deep-link"; }
  void initialize(PluginHost& host, Dispatcher& dispatcher) override;

  // Arguments that are not URLs of a configured scheme are ignored.
  void on_start_arguments(const std::vector<std::string>& arguments) override;
  void on_arguments_from_another_instance(const std::vector<std::string>& arguments) override;

  // The arguments that are URLs of one of the schemes (compared without regard to case).
  [[nodiscard]] static std::vector<std::string> links_in(const std::vector<std::string>& arguments,
                                                         const std::vector<std::string>& schemes);

 private:
  PluginHost* host_ = nullptr;
  std::vector<std::string> schemes_;
  std::optional<std::vector<std::string>> current_;
};

}  // namespace rookwise_lib
