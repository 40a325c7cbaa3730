/*
 * Sets up the change log and gives typed access to its rows. fetch and after share one column list
 * and one row reader and differ only in which ids they select. Lists of ids travel as a single
 * array parameter, so the statement text does not depend on their number.
 */
#include "realtime/change_log.hpp"

#include "change_capture.hpp"

namespace localbase::realtime {
namespace {

// The time is moved to UTC before formatting, which is what makes the literal Z correct. The
// trailing space lets a where clause follow directly.
constexpr const char* entry_columns =
    "select id::text as id, schema_name, table_name, kind, record::text as record, old_record::text as old_record, "
    "to_char(captured_at at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') as commit_timestamp "
    "from localbase.changes ";

// Ids 7, 8 and 12 become {7,8,12}. An empty list becomes {}, which matches no row.
std::string id_array(const std::vector<std::int64_t>& ids) {
  std::string text = "{";
  for (const auto id : ids) text += (text.size() > 1 ? "," : "") + std::to_string(id);
  return text + "}";
}

std::vector<Change> read(const PgResult& rows) {
  std::vector<Change> changes;
  changes.reserve(static_cast<std::size_t>(rows.rows()));
  for (int row = 0; row < rows.rows(); ++row) {
    // The dereferenced columns must not be null. Only record and old_record may be, and they stay
    // optional because an insert has no old row and a delete no new one.
    changes.push_back({.id = std::stoll(*rows.get(row, "id")),
                       .schema = *rows.get(row, "schema_name"),
                       .table = *rows.get(row, "table_name"),
                       .kind = *rows.get(row, "kind"),
                       .record = rows.get(row, "record"),
                       .old_record = rows.get(row, "old_record"),
                       .commit_timestamp = *rows.get(row, "commit_timestamp")});
  }
  return changes;
}

}  // namespace

void ChangeLog::install(PgConnection& admin) {
  // The script has to come first, since the next statement calls a function in the schema it sets
  // up.
  admin.exec_script(localbase_change_capture_sql);
  admin.exec("select localbase.capture_published_changes()");
  admin.exec("delete from localbase.changes");
}

std::vector<Change> ChangeLog::fetch(const std::vector<std::int64_t>& ids) {
  return read(db_.exec(std::string(entry_columns) + "where id = any($1::bigint[]) order by id", {id_array(ids)}));
}

std::vector<Change> ChangeLog::after(std::int64_t id) {
  // The comparison is strict, so passing the last delivered id does not bring that entry back.
  return read(db_.exec(std::string(entry_columns) + "where id > $1::bigint order by id", {std::to_string(id)}));
}

void ChangeLog::forget(const std::vector<std::int64_t>& ids) {
  db_.exec("delete from localbase.changes where id = any($1::bigint[])", {id_array(ids)});
}

}  // namespace localbase::realtime
