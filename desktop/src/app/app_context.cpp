/*
 * Fills one AppContext from fixed literals and the values of build_settings, then parses the
 * updater section once as a check before handing the context out. The parsed settings are thrown
 * away; what counts is that an exception stops the build of the context. Ownership of the asset
 * source moves to the caller with the returned value.
 */
#include "app/app_context.hpp"

#include "app/build_settings.hpp"
#include "platform/process_info.hpp"
#include "plugins/updater/updater_settings.hpp"

namespace rookwise_lib {

AppContext build_context() {
  // Kept as text and also parsed. It splits into 0.1.0 with the pre-release identifiers "sha" and
  // "4990c83", so it ranks below a plain 0.1.0.
  const std::string version_text = "0.1.0-sha.4990c83";
  // Decides two things together: whether the developer tools are on, and whether the window starts
  // at the local server or at the internal scheme.
  const bool development = build_settings::development();
  AppContext context{
      .identity = {.product_name = "Quillomark",
                   .version_text = version_text,
                   .version = SemanticVersion::parse(version_text),
                   .identifier = "com.quillomark.rookwise",
                   .package_name = "quillomark-dev"},
      .window = {.label = "main",
                 .title = "Quillomark",
                 .width = 1200,
                 .height = 800,
                 .resizable = true,
                 .hide_title_text = true,
                 .developer_tools = development},
      .policy = AccessPolicy::for_main_window(),
      .plugin_config = {{"deep-link", {{"desktop", {{"schemes", {"quillomark"}}}}, {"mobile", nlohmann::json::array()}}},
                        {"updater",
                         {{"endpoints", build_settings::updater_endpoint().empty()
                                            ? nlohmann::json::array()
                                            : nlohmann::json::array({build_settings::updater_endpoint()})},
                          {"pubkey", build_settings::updater_public_key()}}}},
      .assets = build_settings::asset_source(),
      .asset_scheme = "quillomark-app",
      .start_url = development ? "http://localhost:1420/" : "quillomark-app://localhost/index.html",
      .write_console_to_stdout = build_settings::write_console_to_stdout(),
      .executable_path = platform::current_executable_path(),
  };
  // A malformed feed address or key is a broken build: refuse to start rather than fail later.
  (void)updater::UpdaterSettings::from_config(context.plugin_config.at("updater"));
  return context;
}

}  // namespace rookwise_lib
