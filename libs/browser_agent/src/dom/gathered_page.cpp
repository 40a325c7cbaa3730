/*
 * Turns a gathered page into JSON and back, so that a recording can be read again under the same
 * keys it was written with. Reading is strict: a missing key or a value of the wrong type ends in
 * std::invalid_argument, and no partly filled page is returned.
 */
#include "qm/browser_agent/dom/gathered_page.hpp"

#include <stdexcept>

namespace qm::browser_agent::dom {

nlohmann::json to_json(const GatheredPage& page) {
  nlohmann::json frames = nlohmann::json::array();
  for (const auto& frame : page.frames) {
    frames.push_back({{"target_id", frame.target_id},
                      {"session_id", frame.session_id},
                      {"parent", frame.parent},
                      {"owner_backend_node_id", frame.owner_backend_node_id},
                      {"snapshot", frame.snapshot}});
  }
  // Each inner pair starts with a string, which makes nlohmann build an object here rather than an
  // array.
  return {{"frames", std::move(frames)}, {"layout_metrics", page.layout_metrics}};
}

GatheredPage gathered_page_from_json(const nlohmann::json& json) {
  try {
    GatheredPage page;
    for (const auto& frame : json.at("frames")) {
      page.frames.push_back({.target_id = frame.at("target_id").get<std::string>(),
                             .session_id = frame.at("session_id").get<std::string>(),
                             .snapshot = frame.at("snapshot"),
                             .parent = frame.at("parent").get<int>(),
                             .owner_backend_node_id = frame.at("owner_backend_node_id").get<std::int64_t>()});
    }
    page.layout_metrics = json.at("layout_metrics");
    return page;
  } catch (const nlohmann::json::exception& error) {
    throw std::invalid_argument(std::string("recorded page: ") + error.what());
  }
}

}  // namespace qm::browser_agent::dom
