#pragma once
// Reading Apple property lists (binary or XML) with libplist: the Launch Services preferences and
// applications' Info.plist files.

#include <plist/plist.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace taskling {

class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PropertyList {
 public:
  // Throws PropertyListError naming the file and what failed (missing, unreadable, not a list).
  [[nodiscard]] static PropertyList load(const std::filesystem::path& file);

  // The root node; the list owns it.
  [[nodiscard]] plist_t root() const { return root_.get(); }

 private:
  struct Free {
    void operator()(plist_t node) const { plist_free(node); }
  };
  explicit PropertyList(plist_t root) : root_(root) {}
  std::unique_ptr<void, Free> root_;
};

// The member `key` of a dictionary node, nothing when `dict` is no dictionary or lacks the key.
[[nodiscard]] plist_t dict_member(plist_t dict, const char* key);
// The text of a string node, nothing for any other node.
[[nodiscard]] std::optional<std::string> string_value(plist_t node);
// Shorthand: the text member `key` of a dictionary.
[[nodiscard]] std::optional<std::string> dict_string(plist_t dict, const char* key);

}  // namespace taskling
