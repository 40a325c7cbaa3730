/*
 * Turns the DOM snapshots of a page and its frames into indented text in which the elements a
 * model can act on carry numbers. A recursive walk flattens the documents into one list in
 * document order, with iframe content placed inside its <iframe>, and works out what is visible of
 * each node. Later passes over that list choose the elements to number, withdraw covered ones and
 * find labels for form controls. The last pass gathers text into lines, then writes them within
 * the text limit and numbers the elements as they are written. The passes share the list through
 * indexes, so its order must not change once the walk is done.
 */
#include "qm/browser_agent/dom/page_serializer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "coverage.hpp"
#include "element_kind.hpp"
#include "link_target.hpp"
#include "snapshot_document.hpp"
#include "text_util.hpp"

namespace qm::browser_agent::dom {

namespace {

// The walk drops these together with all their content. subtree_text reads the DOM on its own and
// leaves out only script and style.
constexpr std::string_view skipped_tags[] = {"script", "style", "head", "noscript", "template", "meta", "link", "title"};

// Weak candidates this large are page-wide click catchers (a framework's root listener), not
// controls.
constexpr double catch_all_share = 0.9;
constexpr std::size_t max_select_options = 12;
// While walking, an element line counts this much toward the text limit; the exact cut is made
// when the lines are written.
constexpr std::size_t estimated_element_line = 40;

// One walked node. Entries lie in document order, so the descendants of entry i are exactly those
// from i + 1 up to, but not including, subtree_end; an entry at 3 with two descendants has
// subtree_end 6. `dom` and `box` point into the snapshot tables, and `box` is null for a node
// without layout.
struct Entry {
  int frame = 0;
  int document = 0;
  int node = 0;
  const SnapshotNode* dom = nullptr;
  const LayoutBox* box = nullptr;
  int parent = -1;
  int subtree_end = 0;
  Rect visible;  // the part inside the viewport and every clipping ancestor, viewport coordinates
  bool shown = false;
  Interactivity kind = Interactivity::none;
  bool scrollable = false;
  bool indexed = false;
  bool occluder = false;
  int child_frame = -1;     // an out-of-process iframe whose content follows this <iframe>
  int child_document = -1;  // a same-process iframe's content document
};

// What a node hands down to its children. Each level changes its own copy, so a clip or an offset
// set for one subtree does not reach its siblings.
struct WalkState {
  Rect clip;        // viewport coordinates
  Rect frame_clip;  // the clip of the frame itself: fixed elements escape their ancestors' clips
  double offset_x = 0;
  double offset_y = 0;
  int parent = -1;
  bool transparent = false;  // an ancestor has opacity 0
  bool pointer = false;      // the parent shows a pointer cursor
};

// Packs the three indexes into one number: frame 1, document 2, node 5 gives 0x0001000200000005.
// Frame and document must stay below 65536, or their bits would run into each other.
std::uint64_t node_key(int frame, int document, int node) {
  return (static_cast<std::uint64_t>(frame) << 48) | (static_cast<std::uint64_t>(document) << 32) |
         static_cast<std::uint32_t>(node);
}

// An element line keeps the index of its entry and is completed only when written, because its
// name is still growing while its descendants are read.
struct Line {
  int depth = 0;
  std::string text;      // a text line, or an element's tag and attributes
  int entry = -1;        // for element lines
  std::string name;      // an element's text, gathered while its subtree is walked
};

// Serves a single run: the passes fill the members in turn and nothing resets them. The page and
// the options are held by reference and must outlive the object.
class PageSerializer {
 public:
  PageSerializer(const GatheredPage& page, const SerializeOptions& options) : page_(page), options_(options) {
    // tables_ has the same indexes as page.frames. It must not grow after this loop, since entries
    // point into it.
    for (const auto& frame : page.frames) tables_.emplace_back(frame.snapshot);
    for (std::size_t i = 0; i < page.frames.size(); ++i) {
      const auto& frame = page.frames[i];
      // An out-of-process frame is found later by the frame that holds it and the backend id of
      // its <iframe> node there.
      if (frame.parent >= 0) owners_[{frame.parent, frame.owner_backend_node_id}] = static_cast<int>(i);
    }
    read_metrics();
  }

  SerializedPage run() {
    SerializedPage result;
    result.viewport_width = viewport_width_;
    result.viewport_height = viewport_height_;
    result.pixels_above = std::max(0.0, page_y_);
    result.pixels_below = std::max(0.0, content_height_ - page_y_ - viewport_height_);
    // The sizes above are filled in even when there is no document to walk.
    if (tables_.empty() || tables_[0].documents().empty()) return result;

    const double margin = options_.viewport_expansion;
    // The margin widens the area only up and down: with a height of 800 and an expansion of 100 it
    // runs from -100 to 900. Elements a short scroll away are thus treated as visible.
    const Rect viewport{0, -margin, viewport_width_, viewport_height_ + 2 * margin};
    const auto& top = tables_[0].documents()[0];
    walk_document(0, 0, WalkState{.clip = viewport, .frame_clip = viewport,
                                  .offset_x = -top.scroll_x, .offset_y = -top.scroll_y});
    // The order matters: occlusion only withdraws elements already chosen, labels are looked up
    // only for those that remain, and emit needs to know which text the labels have used up.
    choose_indexed();
    drop_occluded();
    find_labels();
    emit(result);
    return result;
  }

 private:
  void read_metrics() {
    const auto& metrics = page_.layout_metrics;
    // Without metrics the sizes stay 0 and the scale stays 1.
    if (!metrics.is_object()) return;
    const auto viewport = metrics.value("cssVisualViewport", nlohmann::json::object());
    const auto layout = metrics.value("cssLayoutViewport", nlohmann::json::object());
    const auto device = metrics.value("layoutViewport", nlohmann::json::object());
    viewport_width_ = layout.value("clientWidth", viewport.value("clientWidth", 0.0));
    viewport_height_ = layout.value("clientHeight", viewport.value("clientHeight", 0.0));
    page_y_ = viewport.value("pageY", layout.value("pageY", 0.0));
    content_height_ = metrics.value("cssContentSize", nlohmann::json::object()).value("height", 0.0);
    // Snapshot rectangles are in device pixels; the rest of the page state speaks CSS pixels.
    const double device_width = device.value("clientWidth", 0.0);
    // A device width of 2560 for 1280 CSS pixels gives a scale of 2. When either width is missing
    // the scale stays 1, which also keeps the later divisions from dividing by zero.
    if (viewport_width_ > 0 && device_width > 0) scale_ = device_width / viewport_width_;
  }

  // The rectangle is scaled before the offset is added, because offsets are in viewport
  // coordinates: at scale 2 with offset_x -50, x 300 becomes 150 - 50 = 100.
  Rect to_viewport(const Rect& rect, const WalkState& state) const {
    return {rect.x / scale_ + state.offset_x, rect.y / scale_ + state.offset_y, rect.width / scale_,
            rect.height / scale_};
  }

  void walk_document(int frame, int document, const WalkState& state) {
    const auto& nodes = tables_[static_cast<std::size_t>(frame)].documents()[static_cast<std::size_t>(document)].nodes;
    if (!nodes.empty()) walk_node(frame, document, 0, state);
  }

  // Adds the node and then its subtree to entries_ in preorder. A node without a layout box still
  // gets an entry, so that parent links stay whole, and passes its parent's clip, transparency and
  // pointer state on unchanged.
  void walk_node(int frame, int document, int index, const WalkState& state) {
    const auto& doc = tables_[static_cast<std::size_t>(frame)].documents()[static_cast<std::size_t>(document)];
    const SnapshotNode& node = doc.nodes[static_cast<std::size_t>(index)];
    if (node.pseudo) return;
    if (node.type == 1 && std::find(std::begin(skipped_tags), std::end(skipped_tags), node.tag) != std::end(skipped_tags)) {
      return;
    }
    const int self = static_cast<int>(entries_.size());
    Entry entry{.frame = frame, .document = document, .node = index, .dom = &node, .parent = state.parent};
    WalkState child = state;
    child.parent = self;
    if (node.layout >= 0) {
      const LayoutBox& box = doc.boxes[static_cast<std::size_t>(node.layout)];
      entry.box = &box;
      const bool fixed = box.style(Style::position) == "fixed";
      // A fixed element is placed against the viewport, so an ancestor that hides its overflow
      // does not cut it off; only the edge of the frame does.
      const Rect clip = fixed ? state.frame_clip : state.clip;
      const Rect rect = to_viewport(box.bounds, state);
      const auto visibility = box.style(Style::visibility);
      // Opacity is handed down because it acts on the whole subtree while a child's own computed
      // value may still be 1. Visibility needs no such flag: its computed value is inherited, and
      // a child may turn itself visible again.
      const bool transparent = state.transparent || box.style(Style::opacity) == "0";
      entry.visible = rect.intersect(clip);
      entry.shown = !transparent && visibility != "hidden" && visibility != "collapse" && !entry.visible.empty();
      if (node.type == 1) {
        // A child inherits the pointer cursor in CSS, so the value alone does not tell where it
        // was set; the parent's state is passed along for that comparison.
        entry.kind = interactivity_of(node, box, state.pointer);
        const bool page_root = node.tag == "html" || node.tag == "body";
        entry.scrollable = !page_root && scrolls(box);
        // Only a box that paints something and takes clicks can cover others. One with
        // pointer-events "none" lets the click through to what lies below.
        entry.occluder = entry.shown && !page_root && box.style(Style::pointer_events) != "none" &&
                         (paints_background(box.style(Style::background_color)) || node.tag == "img" ||
                          node.tag == "video" || node.tag == "canvas" || node.tag == "iframe");
        child.transparent = transparent;
        child.pointer = box.style(Style::cursor) == "pointer";
        if (fixed) child.clip = state.frame_clip;
        // The clip applies to the children only, as the element's own border lies outside it. html
        // and body are left out because their overflow is normally applied to the viewport.
        if (!page_root && clips_overflow(box)) {
          const Rect inner{box.bounds.x + box.client.x, box.bounds.y + box.client.y, box.client.width,
                           box.client.height};
          child.clip = child.clip.intersect(to_viewport(inner, state));
        }
      }
    }
    // Added before the children so that parents come first. From here on the entry must be changed
    // through entries_[self], since `entry` is only a copy.
    entries_.push_back(entry);
    for (const int c : node.children) walk_node(frame, document, c, child);

    if (node.type == 1 && node.tag == "iframe" && entries_[static_cast<std::size_t>(self)].box != nullptr) {
      walk_frame_content(frame, self, child);
    }
    // Set after the iframe content has been walked, so the range of an <iframe> entry includes the
    // document inside it.
    entries_[static_cast<std::size_t>(self)].subtree_end = static_cast<int>(entries_.size());
  }

  // The content of an <iframe>: a document of the same snapshot (same process) or the snapshot of
  // an out-of-process frame. Its boxes are relative to the frame's own viewport.
  void walk_frame_content(int frame, int self, const WalkState& state) {
    // This reference holds only until the content is walked, because adding entries may move the
    // vector. All uses of it must stay before the walk_document call.
    Entry& host = entries_[static_cast<std::size_t>(self)];
    const SnapshotNode& node = *host.dom;
    int content_frame = frame;
    int content_document = node.content_document;
    if (content_document < 0) {
      const auto owner = owners_.find({frame, node.backend_node_id});
      // An <iframe> with no gathered snapshot adds nothing and keeps both child fields at -1.
      if (owner == owners_.end() || tables_[static_cast<std::size_t>(owner->second)].documents().empty()) return;
      content_frame = owner->second;
      content_document = 0;
      host.child_frame = content_frame;
    } else {
      host.child_document = content_document;
    }
    const auto& content =
        tables_[static_cast<std::size_t>(content_frame)].documents()[static_cast<std::size_t>(content_document)];
    const LayoutBox& box = *host.box;
    const Rect origin = to_viewport({box.bounds.x + box.client.x, box.bounds.y + box.client.y, box.client.width,
                                     box.client.height},
                                    state);
    WalkState inner = state;
    // The content's root gets the <iframe> as its parent, so ancestor searches pass from a
    // document into the one that holds it.
    inner.parent = self;
    inner.clip = state.clip.intersect(origin);
    // Inside the frame, fixed elements are bound to the frame's box instead of the outer viewport.
    inner.frame_clip = inner.clip;
    inner.offset_x = origin.x - content.scroll_x / scale_;
    inner.offset_y = origin.y - content.scroll_y / scale_;
    // The cursor is not inherited across a document boundary.
    inner.pointer = false;
    if (!host.shown) inner.clip = Rect{};
    walk_document(content_frame, content_document, inner);
  }

  int indexed_ancestor(int index) const {
    for (int parent = entries_[static_cast<std::size_t>(index)].parent; parent >= 0;
         parent = entries_[static_cast<std::size_t>(parent)].parent) {
      if (entries_[static_cast<std::size_t>(parent)].indexed) return parent;
    }
    return -1;
  }

  // Goes through the entries in document order, so the decision about each ancestor is already
  // made when indexed_ancestor asks for it.
  void choose_indexed() {
    const double viewport_area = viewport_width_ * viewport_height_;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& entry = entries_[i];
      if (!entry.shown || entry.dom->type != 1) continue;
      if (entry.kind == Interactivity::none && !entry.scrollable) continue;
      // A weak candidate inside a chosen element would offer the same click twice, so it is
      // dropped. So is one that fills the view: at 1280 x 800 the limit is 921600 square pixels,
      // and a 1280 x 750 block has 960000. Scrollable elements skip both tests, since scrolling
      // them is a use of its own.
      if (entry.kind == Interactivity::weak && !entry.scrollable) {
        if (indexed_ancestor(static_cast<int>(i)) >= 0) continue;
        if (entry.visible.width * entry.visible.height >= catch_all_share * viewport_area) continue;
      }
      entry.indexed = true;
    }
  }

  // A candidate wholly under boxes that are painted above it (a modal's backdrop, a sticky
  // header) cannot be reached by a person, so it is not offered.
  void drop_occluded() {
    // Covers are grouped by document, because paint orders are compared only within one document.
    std::map<std::pair<int, int>, std::vector<int>> occluders;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].occluder) occluders[{entries_[i].frame, entries_[i].document}].push_back(static_cast<int>(i));
    }
    for (auto& [document, list] : occluders) {
      // Topmost first, which lets the loop below stop at the first box that is not painted above
      // the candidate.
      std::sort(list.begin(), list.end(), [&](int a, int b) {
        return entries_[static_cast<std::size_t>(a)].box->paint_order > entries_[static_cast<std::size_t>(b)].box->paint_order;
      });
    }
    std::vector<Rect> covers;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      Entry& candidate = entries_[i];
      if (!candidate.indexed) continue;
      // An indexed entry is a shown one, and only entries with a layout box are shown, so `box`
      // can be used without a null check. The same holds for occluders.
      const auto found = occluders.find({candidate.frame, candidate.document});
      if (found == occluders.end()) continue;
      covers.clear();
      for (const int o : found->second) {
        const Entry& cover = entries_[static_cast<std::size_t>(o)];
        if (cover.box->paint_order <= candidate.box->paint_order) break;
        // An element's own parts do not hide it. With a button at 10 and subtree_end 13, its image
        // at 12 is a descendant, and a click on the image still reaches the button.
        const bool ancestor = o < static_cast<int>(i) && static_cast<int>(i) < cover.subtree_end;
        const bool descendant = static_cast<int>(i) < o && o < candidate.subtree_end;
        if (ancestor || descendant) continue;
        if (cover.visible.intersect(candidate.visible).empty()) continue;
        covers.push_back(cover.visible);
      }
      // The covers are tested together, so several boxes that each hide only a part can withdraw a
      // candidate between them.
      if (!covers.empty() && fully_covered(candidate.visible, covers)) candidate.indexed = false;
    }
  }

  // --- labels ------------------------------------------------------------------------------

  const SnapshotDocument& document_of(const Entry& entry) const {
    return tables_[static_cast<std::size_t>(entry.frame)].documents()[static_cast<std::size_t>(entry.document)];
  }

  // Text of a subtree straight from the DOM (labels may be referenced from anywhere); the text
  // nodes used are remembered so that they are not printed again on their own.
  void subtree_text(const Entry& where, int node, int skip, std::string& out) {
    const auto& nodes = document_of(where).nodes;
    if (node == skip) return;
    const SnapshotNode& n = nodes[static_cast<std::size_t>(node)];
    if (n.type == 3) {
      append_words(out, n.value);
      consumed_.insert(node_key(where.frame, where.document, node));
      return;
    }
    if (n.type == 1 && (n.tag == "script" || n.tag == "style")) return;
    for (const int c : n.children) subtree_text(where, c, skip, out);
  }

  // Maps id values, or the `for` values of labels, to node indexes. Each map is built once per
  // document on first use. A value may occur more than once, so all nodes are kept and the caller
  // picks one. References to a map stay valid when other documents are added, as unordered_map
  // does not move its elements.
  const std::unordered_map<std::string_view, std::vector<int>>& ids_of(const Entry& entry, bool labels_for) {
    auto& cache = labels_for ? label_for_cache_ : id_cache_;
    const auto key = node_key(entry.frame, entry.document, 0);
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    auto& map = cache[key];
    const auto& nodes = document_of(entry).nodes;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].type != 1) continue;
      if (labels_for) {
        if (nodes[i].tag != "label") continue;
        if (const auto target = nodes[i].attribute("for")) map[*target].push_back(static_cast<int>(i));
      } else if (const auto id = nodes[i].attribute("id")) {
        map[*id].push_back(static_cast<int>(i));
      }
    }
    return map;
  }

  // Takes the closest node in document order: for a control at 90, candidates 40 and 95 give 95.
  // On a tie the earlier one wins. The list must not be empty, which holds for those from ids_of
  // because an entry is made only together with its first node.
  static int nearest(const std::vector<int>& candidates, int to) {
    return *std::min_element(candidates.begin(), candidates.end(),
                             [&](int a, int b) { return std::abs(a - to) < std::abs(b - to); });
  }

  // Tries the sources in order: aria-label, aria-labelledby, a label pointing at the id, then an
  // enclosing label. A later source is used only if the earlier ones gave no text, except that a
  // non-empty aria-label ends the search at once. In that case no text node is marked as used, so
  // a visible label is still printed as page text.
  std::string label_of(const Entry& entry) {
    const SnapshotNode& node = *entry.dom;
    std::string text;
    if (const auto aria = node.attribute("aria-label"); aria && !aria->empty()) {
      append_words(text, *aria);
      return text;
    }
    if (const auto labelled_by = node.attribute("aria-labelledby")) {
      const auto& ids = ids_of(entry, false);
      for (const auto id : split_words(*labelled_by)) {
        const auto found = ids.find(id);
        if (found != ids.end()) subtree_text(entry, nearest(found->second, entry.node), -1, text);
      }
      if (!text.empty()) return text;
    }
    if (const auto id = node.attribute("id"); id && !id->empty()) {
      const auto& labels = ids_of(entry, true);
      const auto found = labels.find(*id);
      if (found != labels.end()) subtree_text(entry, nearest(found->second, entry.node), entry.node, text);
      if (!text.empty()) return text;
    }
    const auto& nodes = document_of(entry).nodes;
    int parent = node.parent;
    // At most six ancestors are tried, and the nearest label ends the search even if it has no
    // text.
    for (int hops = 0; parent >= 0 && hops < 6; ++hops, parent = nodes[static_cast<std::size_t>(parent)].parent) {
      if (nodes[static_cast<std::size_t>(parent)].tag == "label") {
        subtree_text(entry, parent, entry.node, text);
        break;
      }
    }
    return text;
  }

  void find_labels() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // An empty label is stored as well. In emit it takes the place of the text gathered from the
      // control's content, so the name then comes from fallback_name.
      if (entries_[i].indexed && is_form_control(*entries_[i].dom)) labels_[static_cast<int>(i)] = label_of(entries_[i]);
    }
  }

  // --- output --------------------------------------------------------------------------------

  std::string options_of(const Entry& entry, std::string& selected) const {
    const auto& nodes = document_of(entry).nodes;
    std::string list;
    std::size_t count = 0;
    std::size_t total = 0;
    // Children go onto the stack in reverse so that they come off in document order. An optgroup
    // is replaced by its children in the same way, which keeps its options in their place.
    std::vector<int> stack(entry.dom->children.rbegin(), entry.dom->children.rend());
    while (!stack.empty()) {
      const int index = stack.back();
      stack.pop_back();
      const SnapshotNode& n = nodes[static_cast<std::size_t>(index)];
      if (n.tag == "optgroup") {
        stack.insert(stack.end(), n.children.rbegin(), n.children.rend());
        continue;
      }
      if (n.tag != "option") continue;
      std::string text;
      for (const int c : n.children) {
        if (nodes[static_cast<std::size_t>(c)].type == 3) append_words(text, nodes[static_cast<std::size_t>(c)].value);
      }
      // Only the first selected option with text is reported, so `selected` must be empty when the
      // method is called.
      if (n.option_selected && selected.empty()) selected = text;
      ++total;
      if (count < max_select_options) {
        if (!list.empty()) list += '|';
        list += text;
        ++count;
      }
    }
    // With 15 options, 12 are listed and "|…3 more" follows.
    if (total > count) list += "|…" + std::to_string(total - count) + " more";
    return list;
  }

  void add_attribute(std::string& out, std::string_view name, std::string_view value) const {
    append_attribute(out, name, value, options_.max_attribute_chars);
  }

  // Beside a label, a placeholder of plain words ("Jane Doe", "Type to search") only restates what
  // the field is for; one with digits or punctuation shows the expected form ("DD/MM/YYYY",
  // "name@example.com") and is kept.
  static bool shows_format(std::string_view placeholder) {
    return std::any_of(placeholder.begin(), placeholder.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      // Bytes from 0x80 up belong to UTF-8 characters outside ASCII and count as plain words, so
      // "Suche…" is no format, while the ASCII dots in "Search..." make it one.
      return byte >= 0x80 ? false : !std::isalpha(byte) && !std::isspace(byte);
    });
  }

  // Builds the tag with the attributes that add to `name`. The caller must pass the name exactly
  // as it will be printed, because a placeholder or title equal to it is left out.
  std::string element_head(const Entry& entry, const std::string& name) const {
    const SnapshotNode& node = *entry.dom;
    const auto attr = [&](std::string_view key) { return node.attribute(key); };
    const auto differs = [&](std::optional<std::string_view> value) {
      return value && !value->empty() && collapse_whitespace(*value) != name;
    };
    const std::string type = node.tag == "input" ? input_type(node) : std::string();
    // An input shows its type in place of the tag: <checkbox>, <email>; a plain text field stays <input>.
    const std::string shown_tag = type.empty() || type == "text" ? node.tag : type;
    std::string out = "<" + shown_tag;
    if (const auto role = attr("role"); role && *role != shown_tag && !(node.tag == "a" && *role == "link")) {
      add_attribute(out, "role", *role);
    }
    if (const auto placeholder = attr("placeholder"); differs(placeholder) && (name.empty() || shows_format(*placeholder))) {
      add_attribute(out, "placeholder", *placeholder);
    }
    if (node.tag == "input" || node.tag == "textarea") {
      if (type == "checkbox" || type == "radio") {
        if (node.checked) add_attribute(out, "checked", "");
      } else if (type != "submit" && type != "button" && type != "reset" && type != "file" && type != "image") {
        const auto value = node.tag == "textarea" ? node.text_value : node.input_value;
        // The value is the field's current content from the snapshot. A password shows only that
        // something is filled in.
        if (value && !value->empty()) add_attribute(out, "value", type == "password" ? "***" : *value);
      }
    }
    if (node.tag == "select") {
      std::string selected;
      const std::string options = options_of(entry, selected);
      add_attribute(out, "value", selected);
      add_attribute(out, "options", options);
    }
    if (node.tag == "a") {
      if (const auto href = attr("href")) {
        if (const auto target = shown_link_target(*href, !name.empty(), document_of(entry).url)) {
          add_attribute(out, "href", *target);
        }
      }
    }
    if (const auto title = attr("title"); differs(title)) add_attribute(out, "title", *title);
    for (const char* state : {"aria-expanded", "aria-checked", "aria-selected", "aria-pressed"}) {
      // Cuts off "aria-", so aria-expanded="false" is shown as expanded. Values of "false" are
      // kept, since they tell that the element can be opened.
      if (const auto value = attr(state)) add_attribute(out, std::string_view(state).substr(5), *value);
    }
    // `disabled` counts by its presence, whatever its value, while aria-disabled must say "true".
    if (attr("disabled") || attr("aria-disabled") == "true") add_attribute(out, "disabled", "");
    if (const auto editable = attr("contenteditable"); editable && *editable != "false") add_attribute(out, "editable", "");
    if (entry.scrollable) {
      const LayoutBox& box = *entry.box;
      const double above = box.scroll.y / scale_;
      // At scale 2, a scroll height of 3000, an offset of 400 and a client height of 1000 give
      // 200px above and 800px below.
      const double below = std::max(0.0, (box.scroll.height - box.scroll.y - box.client.height) / scale_);
      add_attribute(out, "scroll", std::to_string(static_cast<long>(above)) + "px above, " +
                                       std::to_string(static_cast<long>(below)) + "px below");
    }
    if (name.empty() && node.tag == "input") {
      if (const auto field = attr("name")) add_attribute(out, "name", *field);
    }
    out += '>';
    return out;
  }

  std::string text_of(const Entry& entry) const {
    const SnapshotNode& node = *entry.dom;
    // The text of the layout box is preferred as it is what was rendered; the DOM value is the
    // fallback when the box has none.
    if (node.type == 3) return collapse_whitespace(entry.box && !entry.box->text.empty() ? entry.box->text : node.value);
    if (node.tag == "img") {
      if (const auto alt = node.attribute("alt")) return collapse_whitespace(*alt);
    }
    return {};
  }

  std::string fallback_name(const SnapshotNode& node) const {
    for (const char* key : {"aria-label", "title", "alt", "value"}) {
      if (const auto value = node.attribute(key); value && !value->empty()) return collapse_whitespace(*value);
    }
    return {};
  }

  // Works in two steps. The first goes through the entries, keeps a stack of open elements and
  // collects lines; the second writes them, as only then are all names complete and the real
  // length known.
  void emit(SerializedPage& result) {
    enum class Kind { element, block, frame };
    struct Open {
      int end;
      Kind kind;
      int line;
    };
    std::vector<Open> open;
    std::vector<Line> lines;
    std::string pending;
    int pending_depth = 0;
    int depth = 0;
    std::size_t chars = 0;
    const auto flush = [&] {
      if (pending.empty()) return;
      // Counts the text, one tab per level and the newline.
      chars += pending.size() + static_cast<std::size_t>(pending_depth) + 1;
      lines.push_back({.depth = pending_depth, .text = truncate_text(pending, options_.max_line_text * 4)});
      pending.clear();
    };
    // The innermost open element takes the text, even through blocks inside it. The search ends at
    // a frame, so text in an iframe does not become part of an element around it. The pointer
    // holds only until the next line is added.
    const auto current_element = [&]() -> Line* {
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (it->kind == Kind::element) return &lines[static_cast<std::size_t>(it->line)];
        if (it->kind == Kind::frame) return nullptr;
      }
      return nullptr;
    };

    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // Closes whatever ended before this entry. Blocks did not raise the depth, so they do not
      // lower it; pending text keeps the depth noted when it began.
      while (!open.empty() && open.back().end <= static_cast<int>(i)) {
        if (open.back().kind != Kind::block) --depth;
        flush();
        open.pop_back();
      }
      if (chars > options_.max_text_chars) {
        result.truncated = true;
        break;
      }
      const Entry& entry = entries_[i];
      const int end = entry.subtree_end;
      std::string text = entry.shown ? text_of(entry) : std::string{};
      if (!text.empty() && !consumed_.contains(node_key(entry.frame, entry.document, entry.node))) {
        if (Line* element = current_element()) {
          // Stops adding once the name is long enough. The last addition may go past the limit,
          // and the name is cut when written.
          if (element->name.size() < options_.max_line_text) append_words(element->name, text);
        } else {
          if (pending.empty()) pending_depth = depth;
          append_words(pending, text);
        }
      }
      if (entry.dom->type != 1) continue;
      if (entry.indexed) {
        flush();
        lines.push_back({.depth = depth, .entry = static_cast<int>(i)});
        chars += estimated_element_line;
        open.push_back({end, Kind::element, static_cast<int>(lines.size()) - 1});
        ++depth;
      } else if (entry.child_frame >= 0 || entry.child_document >= 0) {
        flush();
        const auto src = entry.dom->attribute("src");
        std::string head = "<iframe";
        if (src) add_attribute(head, "src", without_own_origin(*src, document_of(entry).url));
        lines.push_back({.depth = depth, .text = head + ">"});
        open.push_back({end, Kind::frame, -1});
        ++depth;
      } else if (entry.box != nullptr && !is_inline(*entry.box)) {
        flush();
        open.push_back({end, Kind::block, -1});
      }
    }
    flush();

    std::string out;
    for (const Line& line : lines) {
      // Tested before each line, so the last line written may run past the limit.
      if (out.size() > options_.max_text_chars) {
        result.truncated = true;
        break;
      }
      out.append(static_cast<std::size_t>(line.depth), '\t');
      if (line.entry < 0) {
        out += line.text;
        out += '\n';
        continue;
      }
      const Entry& entry = entries_[static_cast<std::size_t>(line.entry)];
      const auto label = labels_.find(line.entry);
      std::string name = label != labels_.end() ? label->second : line.name;
      if (name.empty()) name = fallback_name(*entry.dom);
      name = truncate_text(name, options_.max_line_text);
      const auto& frame = page_.frames[static_cast<std::size_t>(entry.frame)];
      // Numbers are given only to elements actually written, so after a cut the text and
      // result.elements still agree. They start at 1 and run without gaps.
      IndexedElement element{
          .index = static_cast<int>(result.elements.size()) + 1,
          .ref = {frame.target_id, frame.session_id, entry.dom->backend_node_id},
          .tag = entry.dom->tag,
          .rect = entry.visible,
          .in_iframe = entry.frame != 0 || entry.document != 0,
      };
      // With no previous elements nothing is marked as new; otherwise a first look at a page would
      // mark everything.
      element.is_new = !options_.previous_elements.empty() && !options_.previous_elements.contains(element.ref);
      element.label = element_head(entry, name) + name;
      if (element.is_new) out += '*';
      out += '[' + std::to_string(element.index) + ']' + element.label + '\n';
      result.elements.push_back(std::move(element));
    }
    if (result.truncated) out += "… (the page text was cut here; scroll or use extract_content for the rest)\n";
    result.text = std::move(out);
  }

  const GatheredPage& page_;
  const SerializeOptions& options_;
  std::vector<SnapshotTables> tables_;
  std::map<std::pair<int, std::int64_t>, int> owners_;
  double viewport_width_ = 0;
  double viewport_height_ = 0;
  double page_y_ = 0;
  double content_height_ = 0;
  double scale_ = 1;
  std::vector<Entry> entries_;
  // Text nodes already used in a label, by node_key; emit does not print them again.
  std::unordered_set<std::uint64_t> consumed_;
  std::unordered_map<int, std::string> labels_;
  // The keys are views of attribute text, so the data behind them must outlive both caches.
  std::unordered_map<std::uint64_t, std::unordered_map<std::string_view, std::vector<int>>> id_cache_;
  std::unordered_map<std::uint64_t, std::unordered_map<std::string_view, std::vector<int>>> label_for_cache_;
};

}  // namespace

const IndexedElement* SerializedPage::find(int index) const {
  // Accepts the numbers printed in the text: with two elements, 1 and 2 are found while 0 and 3
  // give null. The pointer is valid only as long as `elements` is unchanged.
  if (index < 1 || static_cast<std::size_t>(index) > elements.size()) return nullptr;
  return &elements[static_cast<std::size_t>(index) - 1];
}

SerializedPage serialize_page(const GatheredPage& page, const SerializeOptions& options) {
  // The serializer lives only for this expression, so its references to the arguments cannot
  // outlast them.
  return PageSerializer(page, options).run();
}

}  // namespace qm::browser_agent::dom
