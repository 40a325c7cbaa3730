/*
 * Builds a gzip-compressed tar archive wholly in memory and turns text into base64, so a caller
 * gets ready-made bytes without touching the disk. The archive buffer is sized from the entries
 * before libarchive starts writing into it, and closing the writer settles how many of its bytes
 * count. A failed header, a failed close or a failed libsodium start ends in std::runtime_error.
 */
#include "archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <stdexcept>

namespace rookwise_lib::testing {

std::vector<std::uint8_t> tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::size_t capacity = 4096;
  // The memory writer cannot grow the buffer, so each entry adds its content plus 4096 for headers
  // and padding: two entries of 100 bytes reserve 4096 + 2 * 4196 = 12488.
  for (const ArchiveEntry& e : entries) capacity += e.content.size() + 4096;
  std::vector<std::uint8_t> out(capacity);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, out.data(), out.size(), &used);
  for (const ArchiveEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.permissions);
    if (!e.link_target.empty()) archive_entry_set_symlink(entry, e.link_target.c_str());
    // The header's size promises that many bytes of data, so an entry that is not a regular file
    // declares 0 and gets no data below.
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size()) : 0);
    if (archive_write_header(writer, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
    if (e.type == AE_IFREG) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the gzip stream and the end of the archive, so the buffer can be cut to the
  // used length only after this.
  if (archive_write_close(writer) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
  archive_write_free(writer);
  out.resize(used);
  return out;
}

std::string base64(const std::string& text) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  // The encoded length counts the terminating NUL: 3 bytes of text need 4 characters plus 1, and
  // the last one is dropped again below.
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace rookwise_lib::testing
