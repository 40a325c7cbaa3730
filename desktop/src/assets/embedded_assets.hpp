#pragma once
// The interface's files, compressed with brotli at build time into a table inside the executable
// (see tools/pack_assets.cpp) and decompressed when served.

#include "assets/asset_source.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace rookwise_lib {

struct EmbeddedAssetEntry {
  std::string_view path;  // "/index.html"; the table is sorted by path
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t original_size;
};

class EmbeddedAssets final : public AssetSource {
 public:
  explicit EmbeddedAssets(std::span<const EmbeddedAssetEntry> table) : table_(table) {}
  // Throws std::runtime_error when an entry does not decompress to its recorded size (a corrupt build).
  [[nodiscard]] std::optional<Asset> find(std::string_view path) const override;

 private:
  std::span<const EmbeddedAssetEntry> table_;
};

}  // namespace rookwise_lib
