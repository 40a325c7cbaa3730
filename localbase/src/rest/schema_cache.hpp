#pragma once
// What the tables interface may name: the tables and views of schema "public" with their
// columns, and its functions with their arguments, read from the catalogue once the migrations
// have run. Every identifier in a request is looked up here before it reaches SQL.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "postgres/connection.hpp"

namespace localbase {

struct TableInfo {
  std::string name;
  std::vector<std::string> columns;  // in table order

  [[nodiscard]] bool has_column(std::string_view column) const;
};

struct FunctionArgument {
  std::string name;
  std::string type;  // as format_type() spells it, e.g. "jsonb", "uuid", "text[]"
  bool has_default = false;
};

struct FunctionInfo {
  std::string name;
  std::vector<FunctionArgument> arguments;  // input arguments in order
  bool returns_set = false;
  bool returns_void = false;
};

class SchemaCache {
 public:
  // Reads schema "public" (tables, views, functions). Throws PgFailure.
  static SchemaCache load(PgConnection& db);

  [[nodiscard]] const TableInfo* table(std::string_view name) const;
  // The overloads of a function name; empty when there is none.
  [[nodiscard]] std::vector<const FunctionInfo*> functions(std::string_view name) const;

 private:
  std::map<std::string, TableInfo, std::less<>> tables_;
  std::multimap<std::string, FunctionInfo, std::less<>> functions_;
};

}  // namespace localbase
