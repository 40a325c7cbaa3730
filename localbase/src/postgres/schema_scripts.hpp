#pragma once
// Brings the database up to date with the hosted project: the local platform bootstrap, then
// localbase's own tables, then every migration of supabase/migrations in file-name order. Each
// applied script is recorded with a checksum, so a migration runs once; the bootstrap (written to
// be run again) runs again whenever it changes.

#include <filesystem>
#include <string>
#include <vector>

#include "postgres/connection.hpp"

namespace localbase {

struct SchemaReport {
  std::vector<std::string> applied;  // names of the scripts run now, in order
};

// Runs as the cluster's superuser. Throws std::runtime_error naming the script and the database's
// message when one fails; that script's changes are rolled back and later ones are not tried.
SchemaReport update_schema(PgConnection& db, const std::filesystem::path& supabase_dir);

}  // namespace localbase
