/*
 * Picks the links out of the application's arguments, remembers the latest list and pushes it to
 * the page. The schemes are read from the configuration in initialize(), which must run before
 * arguments arrive, since it also sets the host used for the push.
 */
#include "plugins/deep_link/deep_link_plugin.hpp"

#include "app/app_context.hpp"

#include <algorithm>
#include <cctype>

namespace rookwise_lib {
namespace {

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

void DeepLinkPlugin::initialize(PluginHost& host, Dispatcher& dispatcher) {
  host_ = &host;
  // at() throws when a key is absent, so a configuration without schemes stops initialization.
  for (const auto& scheme : host.context().plugin_config.at("deep-link").at("desktop").at("schemes")) {
    schemes_.push_back(lowercase(scheme.get<std::string>()));
  }
  dispatcher.add_command("plugin:deep-link|get_current", [this](const Invocation& call) {
    call.respond.resolve(current_ ? nlohmann::json(*current_) : nlohmann::json(nullptr));
  });
}

std::vector<std::string> DeepLinkPlugin::links_in(const std::vector<std::string>& arguments,
                                                  const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (const std::string& argument : arguments) {
    const std::size_t colon = argument.find(':');
    if (colon == std::string::npos) continue;
    // "QuilloMark:open" gives "quillomark" and matches that scheme, while the link itself keeps
    // its spelling. An argument without a colon was skipped above.
    const std::string scheme = lowercase(argument.substr(0, colon));
    if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) links.push_back(argument);
  }
  return links;
}

void DeepLinkPlugin::on_start_arguments(const std::vector<std::string>& arguments) {
  auto links = links_in(arguments, schemes_);
  // A start without links leaves the previous list in place and sends nothing.
  if (links.empty()) return;
  current_ = links;
  // Opened by a link: the page hears of it like of any later one, once its bridge is ready.
  host_->emit("deep-link://new-url", std::move(links));
}

void DeepLinkPlugin::on_arguments_from_another_instance(const std::vector<std::string>& arguments) {
  auto links = links_in(arguments, schemes_);
  if (links.empty()) return;
  current_ = links;
  host_->emit("deep-link://new-url", links);
}

}  // namespace rookwise_lib
