#pragma once
// Values fixed when the executable is built. The product links settings generated from CMake
// cache variables (product_settings.cpp.in); test builds link testbed/testbed_settings.cpp instead.

#include "assets/asset_source.hpp"

#include <memory>
#include <string>

namespace rookwise_lib::build_settings {

// The release feed ("latest.json"); empty when the build has no feed.
[[nodiscard]] std::string updater_endpoint();
// base64 of the update-signing minisign public key file; empty when the build has no key.
[[nodiscard]] std::string updater_public_key();
// Development builds load the interface's development server and enable the web inspector.
[[nodiscard]] bool development();
// Puts the page's console messages on standard output.
[[nodiscard]] bool write_console_to_stdout();
[[nodiscard]] std::unique_ptr<AssetSource> asset_source();

}  // namespace rookwise_lib::build_settings
