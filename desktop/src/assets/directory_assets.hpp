#pragma once
// Serves the interface from a folder instead of the embedded table. Only test builds use it.

#include "assets/asset_source.hpp"

#include <filesystem>

namespace rookwise_lib {

class DirectoryAssets final : public AssetSource {
 public:
  // Throws std::runtime_error when `root` is not a folder.
  explicit DirectoryAssets(const std::filesystem::path& root);
  // Only regular files inside the folder are served; links leading out of it are not followed.
  [[nodiscard]] std::optional<Asset> find(std::string_view path) const override;

 private:
  std::filesystem::path root_;
};

}  // namespace rookwise_lib
