/*
 * Decides where a browser may go by comparing the requested target as plain text with the
 * allow-list entries, and falls back to the site URL when none fits.
 */
#include "auth/redirects.hpp"

namespace localbase {

RedirectPolicy::RedirectPolicy(std::string site_url, std::vector<std::string> allowed)
    : site_url_(std::move(site_url)), allowed_(std::move(allowed)) {}

bool RedirectPolicy::allows(std::string_view target) const {
  const std::string_view base = target.substr(0, target.find_first_of("?#"));
  for (const auto& entry : allowed_) {
    if (entry.ends_with('*')) {
      // A prefix must reach at least past the host, or "https://a.example*" would also admit
      // "https://a.example.attacker.net".
      const std::string_view prefix = std::string_view(entry).substr(0, entry.size() - 1);
      if (!prefix.empty() && (prefix.ends_with('/') || prefix.ends_with('?')) && target.starts_with(prefix)) {
        return true;
      }
    } else if (base == entry || target == entry) {
      return true;
    }
  }
  return false;
}

std::string RedirectPolicy::target_for(const std::optional<std::string>& requested) const {
  if (requested && !requested->empty() && allows(*requested)) return *requested;
  return site_url_;
}

}  // namespace localbase
