/*
 * Decides which bucket ids, object names and object ids are acceptable. The two fault functions
 * return the first reason against a text, or nothing when it passes, while uuid_shaped gives a
 * plain yes or no. They look at the text alone, not at whether the bucket or object exists.
 */
#include "storage/object_key.hpp"

#include <algorithm>

namespace localbase::storage {
namespace {

constexpr std::size_t longest_name = 1024;

bool ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool name_character(char c) {
  // The slash is allowed here because it separates folders; object_name_fault checks its
  // placement.
  static constexpr std::string_view punctuation = "/!-.*'() &$@=;:+,?";
  return ascii_word(c) || punctuation.find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> bucket_id_fault(std::string_view bucket) {
  if (bucket.empty()) return "the bucket is missing";
  // Both consist of allowed characters, so the loop below would let them through.
  if (bucket == "." || bucket == "..") return "the bucket id cannot be \".\" or \"..\"";
  for (const char c : bucket) {
    if (!ascii_word(c) && c != '-' && c != '.') return "the bucket id may hold only letters, digits, '_', '-' and '.'";
  }
  return std::nullopt;
}

std::optional<std::string> object_name_fault(std::string_view name) {
  if (name.empty()) return "the object name is missing";
  if (name.size() > longest_name) return "the object name is longer than 1024 bytes";
  if (name.front() == '/') return "the object name must be relative";
  for (const char c : name) {
    if (!name_character(c)) return "the object name holds a character that is not allowed";
  }
  std::size_t start = 0;
  // `<=` gives a trailing slash its own round: for "a/" the start goes from 0 to 2, equal to the
  // size, and the empty segment found there is refused. For "a" it goes to 2, past the size 1, and
  // the loop ends.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty()) return "the object name has an empty folder";
    // Whole segments are compared, so "a..b" is fine while "a/../b" is not.
    if (segment == "." || segment == "..") return "the object name may not hold \".\" or \"..\" segments";
    start = end + 1;
  }
  return std::nullopt;
}

bool uuid_shaped(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // These positions give groups of 8, 4, 4, 4 and 12 hex digits.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace localbase::storage
