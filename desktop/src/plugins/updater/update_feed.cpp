/*
 * Turns a parsed release feed into an update offer for one target, or into nothing when the feed's
 * version is not newer. The version is compared before the platform entries are looked at, so
 * those only matter for a real update. Required fields go through text_field, which throws when
 * one is missing, while notes and date may be absent.
 */
#include "plugins/updater/update_feed.hpp"

#include <stdexcept>

namespace rookwise_lib::updater {
namespace {

// Only presence and type are checked, so an empty string passes. The where text places the error,
// as in: the update feed's entry for linux-x86_64 has no "url" text.
std::string text_field(const nlohmann::json& object, const char* name, std::string_view where) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) {
    throw std::runtime_error("the update feed's " + std::string(where) + " has no \"" + name + "\" text");
  }
  return found->get<std::string>();
}

}  // namespace

// Chosen when the program is compiled, so an x86_64 build run under translation on an Arm Mac
// still answers "darwin-x86_64".
std::string current_target() {
#if defined(__APPLE__)
  const std::string os = "darwin";
#elif defined(__linux__)
  const std::string os = "linux";
#else
#error "no update target name for this operating system"
#endif
#if defined(__x86_64__)
  const std::string arch = "x86_64";
#elif defined(__aarch64__)
  const std::string arch = "aarch64";
#else
#error "no update target name for this processor"
#endif
  return os + "-" + arch;
}

std::optional<UpdateOffer> select_update(const nlohmann::json& feed, std::string_view target,
                                         const SemanticVersion& current) {
  if (!feed.is_object()) throw std::runtime_error("the update feed is not a JSON object");
  UpdateOffer offer;
  offer.version = text_field(feed, "version", "top level");
  std::string_view version_text = offer.version;
  // One leading "v" is dropped for parsing only: "v0.2.0" is compared as 0.2.0, while
  // offer.version keeps the "v".
  if (version_text.starts_with('v')) version_text.remove_prefix(1);
  SemanticVersion offered;
  try {
    offered = SemanticVersion::parse(version_text);
  } catch (const std::invalid_argument& error) {
    // Rethrown as the runtime_error that callers are promised for a malformed feed.
    throw std::runtime_error(std::string("the update feed's version is invalid: ") + error.what());
  }
  // An equal version counts as no update.
  if (!(offered > current)) return std::nullopt;

  // The contains test must come first, because [] on a const JSON object requires the key to
  // exist. A value of another type is treated like a missing one.
  offer.notes = feed.contains("notes") && feed["notes"].is_string() ? feed["notes"].get<std::string>() : "";
  offer.pub_date = feed.contains("pub_date") && feed["pub_date"].is_string() ? feed["pub_date"].get<std::string>() : "";
  const auto platforms = feed.find("platforms");
  if (platforms == feed.end() || !platforms->is_object()) throw std::runtime_error("the update feed has no \"platforms\"");
  const auto entry = platforms->find(std::string(target));
  if (entry == platforms->end() || !entry->is_object()) {
    throw std::runtime_error("the update feed has no entry for " + std::string(target));
  }
  const std::string where = "entry for " + std::string(target);
  offer.url = text_field(*entry, "url", where);
  offer.signature = text_field(*entry, "signature", where);
  offer.raw = feed;
  return offer;
}

}  // namespace rookwise_lib::updater
