#pragma once
// Builds .tar.gz archives in memory for the updater tests, including entries a real release would
// never contain (links, paths leaving the folder).

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rookwise_lib::testing {

struct ArchiveEntry {
  std::string name;
  std::string content;
  mode_t type = 0100000;  // AE_IFREG
  mode_t permissions = 0755;
  std::string link_target;
};

[[nodiscard]] std::vector<std::uint8_t> tar_gz(const std::vector<ArchiveEntry>& entries);

// base64 of a text, as the update feed and the key setting carry minisign files.
[[nodiscard]] std::string base64(const std::string& text);

}  // namespace rookwise_lib::testing
