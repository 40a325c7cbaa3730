/*
 * Decides whether a link's address is printed, and in which form. shown_link_target shortens the
 * address through without_own_origin, then drops it when it points nowhere or when a named link
 * stays on the site. The comparison rests on split, which cuts an address into a lower-case origin
 * and a remainder that keeps its case.
 */
#include "link_target.hpp"

#include <cctype>

namespace qm::browser_agent::dom {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The scheme of an absolute address ("https"), empty for a relative one ("/a", "b?c", "#d").
std::string_view scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (const char c : url.substr(0, colon)) {
    // A character that no scheme may hold means the colon belongs to a path: "a/b:c" is relative
    // because of its slash.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
  }
  return url.substr(0, colon);
}

struct Split {
  std::string origin;     // "https://host:port" lower case; empty for a relative address
  std::string_view rest;  // path, query and fragment
};

// `rest` is a view into `url`, so the caller's text must outlive the Split.
Split split(std::string_view url, std::string_view base_scheme) {
  std::string_view scheme = scheme_of(url);
  std::string_view after = scheme.empty() ? url : url.substr(scheme.size() + 1);
  if (!after.starts_with("//")) {
    if (scheme.empty()) return {.rest = url};
    return {.origin = lower(url), .rest = {}};  // mailto:, tel:, data: … have no host to compare
  }
  if (scheme.empty()) scheme = base_scheme;  // "//host/path" takes the document's scheme
  after.remove_prefix(2);
  const auto end = after.find_first_of("/?#");
  const std::string_view host = after.substr(0, end);
  return {.origin = lower(scheme) + "://" + lower(host),
          .rest = end == std::string_view::npos ? std::string_view{} : after.substr(end)};
}

}  // namespace

std::string without_own_origin(std::string_view url, std::string_view document_url) {
  const Split own = split(document_url, {});
  const Split link = split(url, scheme_of(document_url));
  if (link.origin.empty() || link.origin != own.origin) return std::string(url);
  return link.rest.empty() ? "/" : std::string(link.rest);
}

std::optional<std::string> shown_link_target(std::string_view href, bool named, std::string_view document_url) {
  if (lower(scheme_of(href)) == "javascript") return std::nullopt;
  const std::string shown = without_own_origin(href, document_url);
  if (shown.empty() || shown == "#") return std::nullopt;
  // "//cdn.example.com/x" has no scheme but names another host, so a missing scheme alone does not
  // prove the link stays on the site.
  const bool own_site = scheme_of(shown).empty() && !shown.starts_with("//");
  if (named && own_site) return std::nullopt;
  return shown;
}

}  // namespace qm::browser_agent::dom
