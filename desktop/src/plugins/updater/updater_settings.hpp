#pragma once
// The updater's configuration as the plug-in receives it:
//   {"endpoints": [feed URL], "pubkey": base64 of the minisign public key file}

#include "plugins/updater/minisign.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace rookwise_lib::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::optional<MinisignPublicKey> public_key;  // none: this build cannot verify, so never installs

  // Throws std::runtime_error for an endpoint that is not an http(s) URL or a malformed key.
  [[nodiscard]] static UpdaterSettings from_config(const nlohmann::json& config);
};

}  // namespace rookwise_lib::updater
