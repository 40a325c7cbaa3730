// Build settings of the test build of the shell (quillomark-dev-testbed): the same program with the
// interface served from a folder and the update feed and key taken from the environment, so that
// tests can drive the real shell on their own pages against a local feed. The product executable
// does not contain this file.
//   QUILLOMARK_TEST_ASSETS          folder served as the interface (required)
//   QUILLOMARK_TEST_UPDATE_ENDPOINT release feed URL (optional)
//   QUILLOMARK_TEST_UPDATE_PUBKEY   base64 of the minisign public key file (optional)
#include "app/build_settings.hpp"
#include "assets/directory_assets.hpp"

#include <cstdlib>
#include <stdexcept>

namespace rookwise_lib::build_settings {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string updater_endpoint() { return environment("QUILLOMARK_TEST_UPDATE_ENDPOINT"); }
std::string updater_public_key() { return environment("QUILLOMARK_TEST_UPDATE_PUBKEY"); }
bool development() { return false; }
bool write_console_to_stdout() { return true; }

std::unique_ptr<AssetSource> asset_source() {
  const std::string folder = environment("QUILLOMARK_TEST_ASSETS");
  if (folder.empty()) throw std::runtime_error("QUILLOMARK_TEST_ASSETS must name the folder of test pages");
  return std::make_unique<DirectoryAssets>(folder);
}

}  // namespace rookwise_lib::build_settings
