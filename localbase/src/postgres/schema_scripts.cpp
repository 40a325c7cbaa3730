/*
 * Runs the SQL scripts whose text the database has not recorded as applied. update_schema makes
 * its record table, gets the whole list from scripts_in_order, and compares each script's SHA-256
 * checksum with the recorded one. A script that is due runs in a Transaction together with the
 * write of its record, so the next start can trust the table to say where to go on.
 */
#include "postgres/schema_scripts.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "localbase_schema.hpp"
#include "qm/log.hpp"
#include "secrets.hpp"

namespace localbase {
namespace {

namespace fs = std::filesystem;

const qm::log::Logger logger("localbase.schema");

// Decides what a changed checksum means for a script already recorded: never only logs a warning,
// when_changed runs the new text over the results of the old.
enum class Rerun { never, when_changed };

struct Script {
  // Also the key in applied_scripts, so a renamed migration file counts as new and runs again.
  std::string name;
  std::string text;
  Rerun rerun;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads every file before the caller applies the first script, so an unreadable or missing one
// stops the update with no script run.
std::vector<Script> scripts_in_order(const fs::path& supabase_dir) {
  std::vector<Script> scripts;
  const fs::path bootstrap = supabase_dir / "bootstrap" / "local_platform.sql";
  scripts.push_back({"bootstrap/local_platform.sql", read_file(bootstrap), Rerun::when_changed});
  scripts.push_back({"localbase/localbase_schema.sql", std::string(localbase_schema_sql), Rerun::when_changed});

  const fs::path folder = supabase_dir / "migrations";
  if (!fs::is_directory(folder)) throw std::runtime_error("no migrations folder at " + folder.string());
  std::vector<fs::path> migrations;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") migrations.push_back(entry.path());
  }
  // Directory order is unspecified, so the names are sorted, character by character: 10_b.sql
  // comes before 9_a.sql, and number prefixes need equal width.
  std::sort(migrations.begin(), migrations.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  for (const auto& path : migrations) {
    scripts.push_back({"migrations/" + path.filename().string(), read_file(path), Rerun::never});
  }
  return scripts;
}

}  // namespace

SchemaReport update_schema(PgConnection& db, const fs::path& supabase_dir) {
  db.exec_script(
      "create schema if not exists localbase;"
      "create table if not exists localbase.applied_scripts ("
      "  name text primary key, checksum text not null, applied_at timestamptz not null default now())");

  SchemaReport report;
  for (const auto& script : scripts_in_order(supabase_dir)) {
    const std::string checksum = sha256_hex(script.text);
    const auto recorded = db.exec("select checksum from localbase.applied_scripts where name = $1", {script.name});
    if (!recorded.empty()) {
      // Unchanged text is skipped for both kinds of script; from here on the text differs from
      // what was applied.
      if (recorded.get(0, "checksum") == checksum) continue;
      if (script.rerun == Rerun::never) {
        logger.warning("%s changed after it was applied; applied migrations are not run again, so write the change "
                       "as a new migration",
                       script.name);
        continue;
      }
    }
    // One transaction per script: a throw below leaves it uncommitted and its destructor rolls
    // back, while scripts committed earlier stay and are skipped next time.
    Transaction transaction(db);
    try {
      db.exec_script(script.text);
    } catch (const PgFailure& failure) {
      std::string message = "cannot apply " + script.name + ": " + failure.message();
      if (!failure.detail().empty()) message += " (" + failure.detail() + ")";
      if (!failure.hint().empty()) message += "; hint: " + failure.hint();
      throw std::runtime_error(message);
    }
    // The conflict branch serves a when_changed script that ran again: its row takes the new
    // checksum, without which it would run at every start.
    db.exec(
        "insert into localbase.applied_scripts (name, checksum) values ($1, $2) "
        "on conflict (name) do update set checksum = excluded.checksum, applied_at = now()",
        {script.name, checksum});
    transaction.commit();
    logger.info("Applied %s", script.name);
    // Reached after the commit, so a script whose commit failed is not reported as applied.
    report.applied.push_back(script.name);
  }
  return report;
}

}  // namespace localbase
