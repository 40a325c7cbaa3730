#pragma once
// Installs a verified update archive over the installed program. The archive (.tar.gz) holds the
// install folder's files by their relative names: the program under the package name
// ("quillomark-dev", required) and optionally more, such as "binaries/taskling". Every file is
// written beside its target first and only then renamed over it, so a failure while unpacking
// changes nothing; the running process keeps its (now replaced) executable until it restarts.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace rookwise_lib::updater {

// Throws std::runtime_error saying what is wrong: a malformed archive, an entry that is a link or
// special file or leaves the install folder, no program in it, or a file that cannot be written.
void install_update_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& executable,
                            std::string_view package_name);

}  // namespace rookwise_lib::updater
