#pragma once
// The application's static configuration: identity, the main window, the access policy, the
// plug-in settings and the interface assets. Built once, on the start-up thread.

#include "app/semantic_version.hpp"
#include "assets/asset_source.hpp"
#include "policy/access_policy.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

namespace rookwise_lib {

struct AppIdentity {
  std::string product_name;
  std::string version_text;
  SemanticVersion version;
  std::string identifier;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  bool resizable = true;
  bool hide_title_text = true;
  bool developer_tools = false;
};

struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  AccessPolicy policy;
  // "deep-link" and "updater", as the plug-ins receive them.
  nlohmann::json plugin_config;
  std::unique_ptr<AssetSource> assets;
  std::string asset_scheme;  // the internal scheme the embedded interface is served under
  std::string start_url;
  bool write_console_to_stdout = false;
  std::filesystem::path executable_path;  // the installed program, as started
};

// Throws when a built-in value is invalid (a version or URL that does not parse, a malformed key).
[[nodiscard]] AppContext build_context();

}  // namespace rookwise_lib
