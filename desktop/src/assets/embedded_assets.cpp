/*
 * Finds a path in the sorted table by binary search and unpacks its entry with one brotli call
 * into a buffer already sized from the entry.
 */
#include "assets/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace rookwise_lib {

std::optional<Asset> EmbeddedAssets::find(std::string_view path) const {
  const auto key = asset_key(path);
  if (!key) return std::nullopt;
  const auto found = std::lower_bound(table_.begin(), table_.end(), *key,
                                      [](const EmbeddedAssetEntry& entry, const std::string& wanted) {
                                        return entry.path < wanted;
                                      });
  // lower_bound stops at the first path not less than the key: "/b" in {"/a", "/c"} lands on "/c",
  // hence the equality test.
  if (found == table_.end() || found->path != *key) return std::nullopt;
  Asset asset{content_type_for(found->path), std::string(found->original_size, '\0')};
  if (found->original_size == 0) return asset;
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t decoded_size = asset.bytes.size();
  const auto result = BrotliDecoderDecompress(found->compressed_size, found->compressed, &decoded_size,
                                              reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != found->original_size) {
    throw std::runtime_error("embedded asset " + std::string(found->path) + " is corrupt; rebuild quillomark-dev");
  }
  return asset;
}

}  // namespace rookwise_lib
