/*
 * Builds the schema once in a template database on a private server, then copies it for each test
 * case. A case holds two connections to its copy: one stays the superuser for set-up and checks,
 * the other carries requests and changes role for one transaction at a time. SetUp has to run
 * before the helpers, because it opens both connections, and TearDown closes them before dropping
 * the copy. Errors travel as PgError exceptions, which sqlstate_of turns into text that a test can
 * compare.
 */
#include "hosted_database.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

namespace quillomark::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view template_database = "hosted_template";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  // Without this check a missing file would read as empty text and be applied as a script that
  // does nothing.
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The server and the schema template, made on first use and kept for the whole test binary.
PrivatePostgres& schema_server() {
  // A local static is initialised once, even with several threads, and tried again on the next
  // call if the lambda throws. The connection db closes when the lambda returns, which matters
  // because PostgreSQL will not copy a template that still has sessions.
  static const auto server = [] {
    auto made = std::make_unique<PrivatePostgres>();
    made->create_database(template_database);
    PgConnection db(made->conninfo(template_database));
    apply_hosted_schema(db, QM_SUPABASE_DIR);
    return made;
  }();
  return *server;
}

}  // namespace

std::vector<fs::path> hosted_schema_files(const fs::path& supabase_dir) {
  std::vector<fs::path> files;
  for (const auto& folder : {supabase_dir / "bootstrap", supabase_dir / "migrations"}) {
    std::vector<fs::path> in_folder;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".sql") in_folder.push_back(entry.path());
    }
    // Directory order is unspecified, so each folder is sorted by itself, which keeps bootstrap
    // ahead of migrations whatever the names are. Names compare as text: "10_a.sql" comes before
    // "9_a.sql", so numeric prefixes need equal width.
    std::sort(in_folder.begin(), in_folder.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    files.insert(files.end(), in_folder.begin(), in_folder.end());
  }
  return files;
}

void apply_hosted_schema(PgConnection& db, const fs::path& supabase_dir) {
  for (const auto& file : hosted_schema_files(supabase_dir)) {
    db.exec_script(read_file(file), file.filename().string());
  }
}

std::string sqlstate_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const PgError& error) {
    // The prefix keeps a connection failure, which has no SQLSTATE, from looking like the empty
    // text that means success. Exceptions other than PgError pass through and fail the test.
    return error.sqlstate().empty() ? "connection: " + std::string(error.what()) : error.sqlstate();
  }
  return "";
}

void HostedDatabaseTest::SetUp() {
  static std::atomic<int> counter = 0;
  auto& server = schema_server();
  database_ = "case_" + std::to_string(counter++);
  server.create_database(database_, template_database);
  admin_ = std::make_unique<PgConnection>(server.conninfo(database_));
  requests_ = std::make_unique<PgConnection>(server.conninfo(database_));
}

void HostedDatabaseTest::TearDown() {
  admin_.reset();
  requests_.reset();
  schema_server().drop_database(database_);
}

TestUser HostedDatabaseTest::create_user(const std::string& email, const std::optional<std::string>& name) {
  const nlohmann::json metadata = name ? nlohmann::json{{"name", *name}} : nlohmann::json::object();
  const auto id = admin()
                      .exec("insert into auth.users (id, aud, role, email, raw_user_meta_data, "
                            "raw_app_meta_data, email_confirmed_at) "
                            "values (gen_random_uuid(), 'authenticated', 'authenticated', $1, $2::jsonb, "
                            "'{\"provider\":\"email\",\"providers\":[\"email\"]}', now()) returning id",
                            {email, metadata.dump()})
                      .scalar();
  return {id, email};
}

PgResult HostedDatabaseTest::as_user(const TestUser& user, std::string_view sql,
                                     const std::vector<PgParam>& params) {
  const nlohmann::json claims = {{"sub", user.id},        {"role", "authenticated"},
                                 {"aud", "authenticated"}, {"email", user.email},
                                 {"aal", "aal1"},          {"session_id", user.id}};
  return as_role("authenticated", claims.dump(), sql, params);
}

PgResult HostedDatabaseTest::as_anon(std::string_view sql, const std::vector<PgParam>& params) {
  return as_role("anon", nlohmann::json{{"role", "anon"}}.dump(), sql, params);
}

PgResult HostedDatabaseTest::as_role(std::string_view role, const std::string& claims,
                                     std::string_view sql, const std::vector<PgParam>& params) {
  auto& db = *requests_;
  db.exec("begin");
  try {
    // The third argument, true, limits both settings to this transaction, so commit or rollback
    // restores the superuser for the next request on this connection.
    db.exec("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)",
            {std::string(role), claims});
    auto result = db.exec(sql, params);
    // Constraints deferred to the end of the transaction fail here, inside the try, and are
    // reported like a failing statement.
    db.exec("commit");
    return result;
  } catch (...) {
    // A failed statement leaves the transaction aborted, and the connection would refuse further
    // statements until this rollback. Rethrowing keeps the SQLSTATE for the caller.
    db.exec("rollback");
    throw;
  }
}

}  // namespace quillomark::testing
