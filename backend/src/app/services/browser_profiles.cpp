/*
 * Reads the profiles of a Chromium-style browser out of the JSON file "Local State" in its user
 * data folder, going down through "profile" and "info_cache" to one entry per profile folder. A
 * missing file or missing key gives an empty list without a log line, while unreadable or wrongly
 * shaped content raises an exception inside the function, which logs it and also returns an empty
 * list. Callers therefore can't tell the two cases apart and never see a partial list.
 */
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/services/browser_detect.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace {

const qm::log::Logger log{"app.services.browser_detect"};

using Json = nlohmann::ordered_json;  // the browser's own order of profiles

// A text member; `fallback` when absent or null. Throws for any other type.
std::string text_member(const Json& object, const char* key, const std::string& fallback) {
  const auto member = object.find(key);
  if (member == object.end() || member->is_null()) return fallback;
  return member->get<std::string>();
}

}  // namespace

std::vector<BrowserProfile> list_browser_profiles(const std::filesystem::path& user_data_dir) {
  const std::filesystem::path local_state = user_data_dir / "Local State";
  std::error_code missing;
  if (!std::filesystem::is_regular_file(local_state, missing)) return {};
  try {
    std::ifstream in(local_state, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + local_state.string());
    const Json document = Json::parse(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // `find` on a JSON value that is not an object just reports nothing found, so without these
    // type checks a malformed file would pass silently for one with no profiles.
    if (!document.is_object()) throw std::runtime_error("Local State is not a JSON object");
    const auto profile = document.find("profile");
    if (profile == document.end()) return {};
    if (!profile->is_object()) throw std::runtime_error("\"profile\" in Local State is not a JSON object");
    const auto info_cache = profile->find("info_cache");
    if (info_cache == profile->end()) return {};
    if (!info_cache->is_object()) throw std::runtime_error("profile.info_cache is not a JSON object");
    std::vector<BrowserProfile> profiles;
    for (const auto& [directory, info] : info_cache->items()) {
      if (!info.is_object()) throw std::runtime_error("the entry of profile " + directory + " is not a JSON object");
      // The key is the folder name and doubles as the display name: "Profile 1": {"name": "Work"}
      // gives {"Profile 1", "Work", ""}, and without "name" the second field is "Profile 1" too.
      profiles.push_back({directory, text_member(info, "name", directory), text_member(info, "user_name", "")});
    }
    return profiles;
  } catch (const std::exception& failure) {
    log.error("Failed to list browser profiles: %s", failure.what());
    return {};
  }
}

}  // namespace taskling
