/*
 * Loads a property list file into a libplist tree and reads strings out of it. PropertyList::load
 * reports failures by throwing, while the lookup helpers answer null or nullopt for a missing or
 * wrongly typed node, so lookups can be chained without checks in between.
 */
#include "app/services/property_list.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace taskling {
namespace fs = std::filesystem;

namespace {
// Far above any real preference file or Info.plist; keeps a stray huge file from being read whole.
constexpr std::uintmax_t size_limit = 8 * 1024 * 1024;
}  // namespace

PropertyList PropertyList::load(const fs::path& file) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(file, error);
  if (error) throw PropertyListError("cannot read " + file.string() + ": " + error.message());
  if (size > size_limit) throw PropertyListError(file.string() + " is too large for a property list");
  std::ifstream in(file, std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Checked after reading because a failed open merely yields empty data, which would otherwise be
  // reported as a malformed list.
  if (!in.is_open() || in.bad()) throw PropertyListError("cannot read " + file.string());
  plist_t root = nullptr;
  // Empty data skips the parser and leaves root null, so it is reported as not being a list.
  if (!data.empty()) plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
  if (root == nullptr) throw PropertyListError(file.string() + " is not a binary or XML property list");
  return PropertyList(root);
}

plist_t dict_member(plist_t dict, const char* key) {
  if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  return plist_dict_get_item(dict, key);
}

std::optional<std::string> string_value(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  char* text = nullptr;
  plist_get_string_val(node, &text);
  if (text == nullptr) return std::nullopt;
  std::string value(text);
  // libplist allocates this text for the caller, so it is copied into the string and then freed.
  std::free(text);
  return value;
}

std::optional<std::string> dict_string(plist_t dict, const char* key) { return string_value(dict_member(dict, key)); }

}  // namespace taskling
