#pragma once
// Reading and trimming localbase.changes, the log that the capture triggers write (see
// sql/change_capture.sql): entries are fetched by the ids their notifications carry and deleted once
// delivered.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "postgres/connection.hpp"

namespace localbase::realtime {

struct Change {
  std::int64_t id = 0;
  std::string schema;
  std::string table;
  std::string kind;                       // "INSERT", "UPDATE" or "DELETE"
  std::optional<std::string> record;      // the new row as JSON text (inserts, updates)
  std::optional<std::string> old_record;  // the old row as JSON text (updates, deletes)
  std::string commit_timestamp;           // ISO 8601 in UTC

  // The row a filter and the reader's row rules are judged on: the new row, or a delete's old one.
  [[nodiscard]] const std::string& row() const { return record ? *record : *old_record; }
};

// The NOTIFY channel the capture trigger announces entries on.
inline constexpr const char* change_channel = "localbase_changes";

class ChangeLog {
 public:
  // Creates the log, its trigger function and the triggers on every published table (all safe to
  // repeat), and drops entries an earlier run left behind: nobody is subscribed to them any more.
  static void install(PgConnection& admin);

  explicit ChangeLog(PgConnection& db) : db_(db) {}

  // The entries with these ids that exist, in id order.
  [[nodiscard]] std::vector<Change> fetch(const std::vector<std::int64_t>& ids);
  // Entries after `id`, in id order: what came while nobody listened.
  [[nodiscard]] std::vector<Change> after(std::int64_t id);
  void forget(const std::vector<std::int64_t>& ids);

 private:
  PgConnection& db_;
};

}  // namespace localbase::realtime
