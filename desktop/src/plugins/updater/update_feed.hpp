#pragma once
// The release feed ("latest.json"):
//   {"version": "0.2.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "…", "signature": "…"}, …}}

#include "app/semantic_version.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace rookwise_lib::updater {

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // the update archive
  std::string signature;  // base64 of its minisign signature file
  nlohmann::json raw;     // the whole feed
};

// The feed's key for the running operating system and processor, e.g. "linux-x86_64".
[[nodiscard]] std::string current_target();

// The offer when the feed's version is newer than `current` by semantic-version precedence,
// nullopt otherwise. Throws std::runtime_error for a malformed feed or, when newer, a feed
// without an entry for `target`.
[[nodiscard]] std::optional<UpdateOffer> select_update(const nlohmann::json& feed, std::string_view target,
                                                       const SemanticVersion& current);

}  // namespace rookwise_lib::updater
