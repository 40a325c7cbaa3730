/*
 * Reads the tables and functions of schema "public" from the PostgreSQL catalogue with two queries
 * and keeps them in maps by name. load() has the server build each list as one JSON text, parses
 * it and fills a new cache. The lookups hand out pointers into the maps, so the cache must outlive
 * whatever holds them.
 */
#include "rest/schema_cache.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "qm/bounded_json.hpp"

namespace localbase {

bool TableInfo::has_column(std::string_view column) const {
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

SchemaCache SchemaCache::load(PgConnection& db) {
  SchemaCache cache;
  const auto tables = db.exec(
      "select json_agg(json_build_object('name', c.relname, 'columns', "
      "  (select json_agg(a.attname order by a.attnum) from pg_attribute a "
      "   where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped)))::text "
      "from pg_class c join pg_namespace n on n.oid = c.relnamespace "
      "where n.nspname = 'public' and c.relkind in ('r', 'v', 'm', 'f', 'p')");
  // json_agg over no rows yields null, hence the fallback to an empty array. A table without
  // columns likewise has null for its list and keeps an empty vector.
  for (const auto& table : qm::bounded_json::parse(tables.get(0, "json_agg").value_or("[]"))) {
    TableInfo info{table["name"], {}};
    if (table["columns"].is_array()) info.columns = table["columns"].get<std::vector<std::string>>();
    cache.tables_.emplace(info.name, std::move(info));
  }

  // The index i runs from 1, as proargnames does, while proargtypes counts from 0, hence i - 1.
  // Unnamed arguments get an empty name.
  const auto functions = db.exec(
      "select json_agg(json_build_object("
      "  'name', p.proname, 'returns_set', p.proretset, 'returns_void', p.prorettype = 'void'::regtype, "
      "  'defaults', p.pronargdefaults, "
      "  'arguments', (select coalesce(json_agg(json_build_object('name', coalesce(p.proargnames[i], ''), "
      "                  'type', format_type(p.proargtypes[i - 1], null)) order by i), '[]') "
      "                from generate_series(1, p.pronargs) i)))::text "
      "from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
      "where n.nspname = 'public' and p.prokind = 'f' "
      // Argument names come from proargnames only for functions without OUT arguments in between.
      "  and (p.proargmodes is null or not ('o' = any(p.proargmodes) or 'b' = any(p.proargmodes) "
      "       or 't' = any(p.proargmodes) or 'v' = any(p.proargmodes)))");
  for (const auto& function : qm::bounded_json::parse(functions.get(0, "json_agg").value_or("[]"))) {
    FunctionInfo info{function["name"], {}, function["returns_set"], function["returns_void"]};
    const int defaults = function["defaults"];
    const auto& arguments = function["arguments"];
    // PostgreSQL allows defaults only on the trailing input arguments, so their number is enough:
    // with 3 arguments and 1 default, only index 2 reaches 3 - 1 and is marked.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      info.arguments.push_back({arguments[i]["name"], arguments[i]["type"],
                                static_cast<int>(i) >= static_cast<int>(arguments.size()) - defaults});
    }
    cache.functions_.emplace(info.name, std::move(info));
  }
  return cache;
}

const TableInfo* SchemaCache::table(std::string_view name) const {
  const auto found = tables_.find(name);
  return found == tables_.end() ? nullptr : &found->second;
}

std::vector<const FunctionInfo*> SchemaCache::functions(std::string_view name) const {
  std::vector<const FunctionInfo*> found;
  const auto [first, last] = functions_.equal_range(name);
  for (auto it = first; it != last; ++it) found.push_back(&it->second);
  return found;
}

}  // namespace localbase
