#pragma once
// The tables whose row changes the stream carries (those of the publication supabase_realtime),
// with what the stream needs of each: columns and their types for the events and for filters,
// the primary key to find a row again, and the SQL names, quoted from the catalog.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postgres/connection.hpp"

namespace localbase::realtime {

struct PublishedColumn {
  std::string name;
  std::string type;      // the type's own name, as events report it ("uuid", "int4", "timestamptz", "_text")
  std::string sql_type;  // the type as SQL writes it, for casts ("timestamp with time zone", "text[]")
  bool generated = false;
};

struct PublishedTable {
  std::string schema;
  std::string name;
  std::string sql_name;  // "schema"."table", quoted
  std::vector<PublishedColumn> columns;
  std::vector<std::string> primary_key;
  std::string columns_json;  // the events' "columns": [{"name", "type"}, ...]

  [[nodiscard]] const PublishedColumn* column(std::string_view column_name) const;
};

class PublishedTables {
 public:
  // Reads the catalog. Tables without a primary key are left out (with a warning in the log): a
  // change of theirs could not be checked against the reader's row rules.
  [[nodiscard]] static PublishedTables load(PgConnection& db);

  [[nodiscard]] const PublishedTable* find(std::string_view schema, std::string_view table) const;
  [[nodiscard]] const std::vector<PublishedTable>& all() const { return tables_; }

 private:
  std::vector<PublishedTable> tables_;
};

// An identifier in double quotes, inner quotes doubled.
[[nodiscard]] std::string quote_identifier(std::string_view name);

}  // namespace localbase::realtime
