#pragma once
// Which address of a link the model is shown. A named link on the page's own site is described by
// its name, and its full address is one extract_content away; the address is shown where it tells
// something the name does not: the link has no name, or it leaves the site (or is mailto:, tel:).

#include <optional>
#include <string>
#include <string_view>

namespace qm::browser_agent::dom {

// `href` as written in the page, `document_url` the address of the document holding the link.
[[nodiscard]] std::optional<std::string> shown_link_target(std::string_view href, bool named,
                                                           std::string_view document_url);

// An address on the document's own origin as its path, query and fragment; others unchanged.
[[nodiscard]] std::string without_own_origin(std::string_view url, std::string_view document_url);

}  // namespace qm::browser_agent::dom
