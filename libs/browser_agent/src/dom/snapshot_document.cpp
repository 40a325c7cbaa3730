/*
 * Turns the column-oriented answer of a DOM snapshot into rows of nodes and boxes. The
 * SnapshotTables constructor first copies the whole string table, then read_document builds each
 * document, resolving string indices through StringTable. Nodes come first, then the sparse
 * columns that add to them, then the layout rows, which are linked back to their nodes. Most texts
 * in the rows are views into the string table, so they are valid only as long as that table is.
 */
#include "snapshot_document.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qm::browser_agent::dom {

namespace {

using Json = nlohmann::json;

// For members the reader cannot do without. The exception names the member and its parent, while
// optional columns are looked up with find() instead.
const Json& member(const Json& object, const char* name, const char* where) {
  const auto found = object.find(name);
  if (found == object.end()) {
    throw std::invalid_argument(std::string("DOM snapshot: ") + where + " has no member \"" + name + "\"");
  }
  return *found;
}

class StringTable {
 public:
  explicit StringTable(const std::vector<std::string>& strings) : strings_(strings) {}
  // The view points into the vector given to the constructor and must not outlive it. An index of
  // -1, or one past the end, gives an empty view rather than an error.
  [[nodiscard]] std::string_view at(const Json& index) const {
    const auto i = index.get<std::int64_t>();
    if (i < 0 || static_cast<std::size_t>(i) >= strings_.size()) return {};
    return strings_[static_cast<std::size_t>(i)];
  }

 private:
  const std::vector<std::string>& strings_;
};

Rect rect_of(const Json& array) {
  // A row with fewer than four numbers gives a default rectangle.
  if (!array.is_array() || array.size() < 4) return {};
  return {array[0].get<double>(), array[1].get<double>(), array[2].get<double>(), array[3].get<double>()};
}

// Rare columns name only the rows that have a value: {index: [...], value: [...]}.
template <class Apply>
void for_each_rare(const Json& nodes, const char* name, Apply apply) {
  const auto column = nodes.find(name);
  // A column that is absent applies to no row. If it is present, its index list is required, but
  // the value list may be missing, as a flag column needs none, and then apply gets a null
  // pointer.
  if (column == nodes.end()) return;
  const auto& indices = member(*column, "index", name);
  const auto value = column->find("value");
  for (std::size_t i = 0; i < indices.size(); ++i) {
    apply(indices[i].get<std::size_t>(), value != column->end() ? &(*value)[i] : nullptr);
  }
}

std::string lower(std::string_view text) {
  std::string result(text);
  // The conversion goes through unsigned char because std::tolower is undefined for negative
  // values, which bytes above 127 can be where char is signed.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

SnapshotDocument read_document(const Json& document, const StringTable& strings) {
  SnapshotDocument result;
  result.url = std::string(strings.at(member(document, "documentURL", "document")));
  result.scroll_x = document.value("scrollOffsetX", 0.0);
  result.scroll_y = document.value("scrollOffsetY", 0.0);

  const auto& nodes = member(document, "nodes", "document");
  const auto& parents = member(nodes, "parentIndex", "nodes");
  const auto& types = member(nodes, "nodeType", "nodes");
  const auto& names = member(nodes, "nodeName", "nodes");
  const auto& values = member(nodes, "nodeValue", "nodes");
  const auto& backend_ids = member(nodes, "backendNodeId", "nodes");
  const auto attributes = nodes.find("attributes");
  const std::size_t count = parents.size();
  // All rows are created before the loop, so a child can be added to its parent's row whichever of
  // the two is read first, and the reference to the current row stays valid.
  result.nodes.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& node = result.nodes[i];
    node.parent = parents[i].get<int>();
    node.type = types[i].get<int>();
    // Only elements get a tag and only text nodes a value; for other node types both stay empty.
    if (node.type == 1) node.tag = lower(strings.at(names[i]));
    if (node.type == 3) node.value = strings.at(values[i]);
    node.backend_node_id = backend_ids[i].get<std::int64_t>();
    if (attributes != nodes.end() && i < attributes->size()) {
      const auto& pairs = (*attributes)[i];
      // Names and values alternate in one flat list, so the entries 5, 8, 6, 9 give two
      // attributes, 5 with 8 and 6 with 9. A last name without a value is dropped.
      for (std::size_t a = 0; a + 1 < pairs.size(); a += 2) {
        node.attributes.emplace_back(strings.at(pairs[a]), strings.at(pairs[a + 1]));
      }
    }
    // A root has parent -1 and is linked to nothing. As i rises, children are listed in the order
    // of their rows.
    if (node.parent >= 0 && static_cast<std::size_t>(node.parent) < count) {
      result.nodes[static_cast<std::size_t>(node.parent)].children.push_back(static_cast<int>(i));
    }
  }
  for_each_rare(nodes, "inputValue", [&](std::size_t i, const Json* v) { result.nodes.at(i).input_value = strings.at(*v); });
  for_each_rare(nodes, "textValue", [&](std::size_t i, const Json* v) { result.nodes.at(i).text_value = strings.at(*v); });
  // For the flag columns, being listed in the index is what sets the flag; a value is ignored.
  for_each_rare(nodes, "inputChecked", [&](std::size_t i, const Json*) { result.nodes.at(i).checked = true; });
  for_each_rare(nodes, "optionSelected", [&](std::size_t i, const Json*) { result.nodes.at(i).option_selected = true; });
  for_each_rare(nodes, "isClickable", [&](std::size_t i, const Json*) { result.nodes.at(i).clickable = true; });
  for_each_rare(nodes, "shadowRootType", [&](std::size_t i, const Json*) { result.nodes.at(i).in_shadow_tree = true; });
  for_each_rare(nodes, "pseudoType", [&](std::size_t i, const Json*) { result.nodes.at(i).pseudo = true; });
  for_each_rare(nodes, "contentDocumentIndex",
                [&](std::size_t i, const Json* v) { result.nodes.at(i).content_document = v->get<int>(); });

  const auto& layout = member(document, "layout", "document");
  const auto& node_index = member(layout, "nodeIndex", "layout");
  const auto& styles = member(layout, "styles", "layout");
  const auto& bounds = member(layout, "bounds", "layout");
  const auto texts = layout.find("text");
  const auto paint_orders = layout.find("paintOrders");
  const auto client_rects = layout.find("clientRects");
  const auto scroll_rects = layout.find("scrollRects");
  result.boxes.resize(node_index.size());
  for (std::size_t k = 0; k < node_index.size(); ++k) {
    auto& box = result.boxes[k];
    box.bounds = rect_of(bounds[k]);
    // These columns are optional and may be shorter than nodeIndex. A box without an entry keeps
    // its default values.
    if (client_rects != layout.end() && k < client_rects->size()) box.client = rect_of((*client_rects)[k]);
    if (scroll_rects != layout.end() && k < scroll_rects->size()) box.scroll = rect_of((*scroll_rects)[k]);
    if (paint_orders != layout.end() && k < paint_orders->size()) box.paint_order = (*paint_orders)[k].get<std::int64_t>();
    if (texts != layout.end() && k < texts->size()) box.text = strings.at((*texts)[k]);
    const auto& row = styles[k];
    // Styles are matched by position alone, so the list of styles requested for the snapshot must
    // have the same order as the Style enum.
    for (std::size_t s = 0; s < box.styles.size() && s < row.size(); ++s) box.styles[s] = strings.at(row[s]);
    const auto node = node_index[k].get<std::size_t>();
    // A node can own several layout objects (an element and its ::before box share one row
    // for the element); the first is its principal box.
    if (node < count && result.nodes[node].layout < 0) result.nodes[node].layout = static_cast<int>(k);
  }
  return result;
}

}  // namespace

std::optional<std::string_view> SnapshotNode::attribute(std::string_view name) const {
  // Names are compared exactly and the first match wins. An attribute that is present but empty
  // gives an empty view, which differs from nullopt.
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return std::nullopt;
}

SnapshotTables::SnapshotTables(const nlohmann::json& snapshot) {
  try {
    // The table must be complete before any document is read: growing the vector later could move
    // the strings and leave the views in the rows dangling.
    for (const auto& text : member(snapshot, "strings", "snapshot")) strings_.push_back(text.get<std::string>());
    const StringTable strings(strings_);
    for (const auto& document : member(snapshot, "documents", "snapshot")) {
      documents_.push_back(read_document(document, strings));
    }
  } catch (const nlohmann::json::exception& error) {
    // Values of the wrong type surface as JSON exceptions and are turned into the one type callers
    // expect. The invalid_argument thrown by member() is no JSON exception and passes through
    // unchanged.
    throw std::invalid_argument(std::string("DOM snapshot has an unexpected form: ") + error.what());
  }
}

}  // namespace qm::browser_agent::dom
