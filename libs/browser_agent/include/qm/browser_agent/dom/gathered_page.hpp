#pragma once
// What the browser reports about a page, exactly as gathered over the DevTools Protocol and before
// any interpretation: one DOMSnapshot per renderer that draws part of the page (the page itself and
// each out-of-process iframe), and the page's layout metrics. Kept as plain data so that the
// serializer can be tested on recorded pages.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::browser_agent::dom {

// The computed styles the snapshot asks for, in this order; the serializer reads them by position.
inline constexpr const char* snapshot_styles[] = {
    "display", "visibility", "opacity", "cursor", "pointer-events", "position", "background-color", "overflow",
};

struct FrameSnapshot {
  std::string target_id;   // the page or out-of-process iframe target that owns these nodes
  std::string session_id;  // its flat session: actions on these nodes go there
  nlohmann::json snapshot;  // the result of DOMSnapshot.captureSnapshot on that session
  // For an out-of-process iframe: which snapshot holds its <iframe> element, and that element's
  // backend node id there. The page's own snapshot has parent -1.
  int parent = -1;
  std::int64_t owner_backend_node_id = 0;
};

struct GatheredPage {
  std::vector<FrameSnapshot> frames;  // frames[0] is the page itself
  nlohmann::json layout_metrics;      // the result of Page.getLayoutMetrics on the page
};

// Recorded pages are stored as this JSON.
[[nodiscard]] nlohmann::json to_json(const GatheredPage& page);
// Throws std::invalid_argument naming the missing member.
[[nodiscard]] GatheredPage gathered_page_from_json(const nlohmann::json& json);

}  // namespace qm::browser_agent::dom
