/*
 * Serves files below one folder by resolving the root once and each requested file anew, then
 * comparing the two resolved paths. Every kind of refusal gives nullopt.
 */
#include "assets/directory_assets.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rookwise_lib {

DirectoryAssets::DirectoryAssets(const std::filesystem::path& root) {
  std::error_code error;
  root_ = std::filesystem::canonical(root, error);
  if (error || !std::filesystem::is_directory(root_)) {
    throw std::runtime_error("asset folder " + root.string() + " does not exist or is not a folder");
  }
}

std::optional<Asset> DirectoryAssets::find(std::string_view path) const {
  const auto key = asset_key(path);
  if (!key) return std::nullopt;
  std::error_code error;
  const auto file = std::filesystem::canonical(root_ / key->substr(1), error);
  if (error || !std::filesystem::is_regular_file(file)) return std::nullopt;
  // Compares whole path components, so a root of /srv/app does not match /srv/app2/x.
  const auto [end, _] = std::mismatch(root_.begin(), root_.end(), file.begin(), file.end());
  if (end != root_.end()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Tests the file stream, not bytes: an empty file sets the fail bit on bytes alone and is still
  // served.
  if (!in) return std::nullopt;
  return Asset{content_type_for(*key), bytes.str()};
}

}  // namespace rookwise_lib
