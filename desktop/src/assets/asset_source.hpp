#pragma once
// Where the interface's files come from: the table embedded in the executable, or (test builds
// only) a folder.

#include <optional>
#include <string>
#include <string_view>

namespace rookwise_lib {

struct Asset {
  std::string content_type;
  std::string bytes;
};

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // `path` is the request path as it arrives ("/", "/index.html", "/assets/a%20b.js").
  [[nodiscard]] virtual std::optional<Asset> find(std::string_view path) const = 0;
};

// The table key for a request path: percent-decoded, "/" meaning "/index.html". nullopt for paths
// that can never name an asset (malformed escapes, NUL, "." or ".." segments).
[[nodiscard]] std::optional<std::string> asset_key(std::string_view request_path);

// Content type by file extension, with a charset for text.
[[nodiscard]] std::string content_type_for(std::string_view path);

}  // namespace rookwise_lib
