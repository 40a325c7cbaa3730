/*
 * Builds an in-memory picture of the published tables from one catalog query, then answers lookups
 * from it. load folds the rows, one per column, into tables, removes those without a key and
 * finally prepares each table's column list as JSON. The picture is a snapshot: a later schema
 * change shows only after another load. Lookups return pointers into the stored vectors, so those
 * must not be altered while such a pointer is in use.
 */
#include "realtime/published_tables.hpp"

#include <nlohmann/json.hpp>

#include "qm/log.hpp"

namespace localbase::realtime {
namespace {

const qm::log::Logger logger("localbase.realtime");

}  // namespace

// The name my"col becomes "my""col", so a quote inside a name cannot end the identifier early.
std::string quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

const PublishedColumn* PublishedTable::column(std::string_view column_name) const {
  for (const auto& candidate : columns) {
    if (candidate.name == column_name) return &candidate;
  }
  // Null tells filter_fault that a subscriber named an unknown column.
  return nullptr;
}

PublishedTables PublishedTables::load(PgConnection& db) {
  // The index is joined with a left join so that tables without a primary key still appear and can
  // be warned about; the coalesce makes in_key false for them. System columns and dropped columns
  // are excluded.
  const auto rows = db.exec(
      "select p.schemaname as schema, p.tablename as table_name, a.attname as column_name, t.typname as type, "
      "       format_type(a.atttypid, a.atttypmod) as sql_type, (a.attgenerated <> '')::text as generated, "
      "       coalesce(a.attnum = any(i.indkey::int2[]), false)::text as in_key "
      "  from pg_publication_tables p "
      "  join pg_class c on c.relname = p.tablename "
      "  join pg_namespace n on n.oid = c.relnamespace and n.nspname = p.schemaname "
      "  join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped "
      "  join pg_type t on t.oid = a.atttypid "
      "  left join pg_index i on i.indrelid = c.oid and i.indisprimary "
      " where p.pubname = 'supabase_realtime' "
      " order by p.schemaname, p.tablename, a.attnum");
  PublishedTables tables;
  for (int row = 0; row < rows.rows(); ++row) {
    const std::string schema = *rows.get(row, "schema");
    const std::string table = *rows.get(row, "table_name");
    // Relies on the query's ordering: a table's rows are adjacent, so a change of schema or name
    // means the next table begins.
    if (tables.tables_.empty() || tables.tables_.back().schema != schema || tables.tables_.back().name != table) {
      tables.tables_.push_back({.schema = schema,
                                .name = table,
                                .sql_name = quote_identifier(schema) + "." + quote_identifier(table)});
    }
    auto& current = tables.tables_.back();
    current.columns.push_back({.name = *rows.get(row, "column_name"),
                               .type = *rows.get(row, "type"),
                               .sql_type = *rows.get(row, "sql_type"),
                               .generated = rows.get(row, "generated") == "true"});
    // Key columns are collected in the order of the table's columns, not of the index. A key
    // declared as (b, a) on a table (a, b) is stored as a, b, and the SQL that reads and compares
    // keys follows this stored order.
    if (rows.get(row, "in_key") == "true") current.primary_key.push_back(current.columns.back().name);
  }
  std::erase_if(tables.tables_, [](const PublishedTable& table) {
    if (!table.primary_key.empty()) return false;
    logger.warning("%s is published but has no primary key; its changes are not streamed", table.sql_name);
    return true;
  });
  // Done once here because every event of the table carries the same list; the text is spliced
  // into each event as it stands.
  for (auto& table : tables.tables_) {
    nlohmann::json columns = nlohmann::json::array();
    for (const auto& column : table.columns) columns.push_back({{"name", column.name}, {"type", column.type}});
    table.columns_json = columns.dump();
  }
  return tables;
}

const PublishedTable* PublishedTables::find(std::string_view schema, std::string_view table) const {
  for (const auto& candidate : tables_) {
    if (candidate.schema == schema && candidate.name == table) return &candidate;
  }
  // Null covers both unpublished tables and those removed for lack of a key.
  return nullptr;
}

}  // namespace localbase::realtime
