#pragma once
// DOMSnapshot.captureSnapshot's column-oriented answer (string table, parallel arrays, sparse
// "rare" columns) read once into rows that the serializer can walk as a tree.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/browser_agent/dom/page_serializer.hpp"

namespace qm::browser_agent::dom {

enum class Style { display, visibility, opacity, cursor, pointer_events, position, background_color, overflow, count };

struct LayoutBox {
  Rect bounds;  // document coordinates
  Rect client;  // x, y: border widths; width, height: the area inside them
  Rect scroll;  // x, y: scroll offset; width, height: scrollable size
  std::int64_t paint_order = 0;
  std::array<std::string_view, static_cast<std::size_t>(Style::count)> styles{};
  std::string_view text;  // rendered text of a text node

  [[nodiscard]] std::string_view style(Style which) const { return styles[static_cast<std::size_t>(which)]; }
};

struct SnapshotNode {
  int parent = -1;
  int type = 0;          // DOM node type: 1 element, 3 text, 9 document
  std::string tag;       // lower case for elements
  std::string_view value;  // text of text nodes
  std::int64_t backend_node_id = 0;
  std::vector<std::pair<std::string_view, std::string_view>> attributes;
  std::optional<std::string_view> input_value;
  std::optional<std::string_view> text_value;
  bool checked = false;
  bool option_selected = false;
  bool clickable = false;  // has a click listener, or navigates when clicked
  bool in_shadow_tree = false;
  bool pseudo = false;
  int content_document = -1;  // for same-process iframes: the document index of their content
  int layout = -1;            // index into SnapshotDocument::boxes
  std::vector<int> children;

  [[nodiscard]] std::optional<std::string_view> attribute(std::string_view name) const;
};

struct SnapshotDocument {
  std::string url;
  double scroll_x = 0;
  double scroll_y = 0;
  std::vector<SnapshotNode> nodes;
  std::vector<LayoutBox> boxes;
};

// One captureSnapshot answer. The rows refer into the string table, so it is not copyable.
class SnapshotTables {
 public:
  // Throws std::invalid_argument naming the member that does not have the expected form.
  explicit SnapshotTables(const nlohmann::json& snapshot);
  SnapshotTables(const SnapshotTables&) = delete;
  SnapshotTables& operator=(const SnapshotTables&) = delete;
  SnapshotTables(SnapshotTables&&) = default;

  [[nodiscard]] const std::vector<SnapshotDocument>& documents() const { return documents_; }

 private:
  std::vector<std::string> strings_;
  std::vector<SnapshotDocument> documents_;
};

}  // namespace qm::browser_agent::dom
