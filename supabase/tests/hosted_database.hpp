#pragma once
// The hosted project's schema (local platform bootstrap, then every migration in file-name order)
// on a private PostgreSQL, and a GoogleTest fixture that gives each test case a fresh copy of it
// and acts as different users the way the hosted gateway does: one transaction per request with
// the role "authenticated" and the caller's token claims in "request.jwt.claims".
//
// One server and one schema template per test binary; each case gets its own database copied
// from the template, so cases cannot see each other's rows.

#include "pg_connection.hpp"
#include "private_postgres.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillomark::testing {

// The files that make the schema, in the order they are applied.
[[nodiscard]] std::vector<std::filesystem::path> hosted_schema_files(const std::filesystem::path& supabase_dir);
void apply_hosted_schema(PgConnection& db, const std::filesystem::path& supabase_dir);

// The SQLSTATE a call fails with, or empty text when it succeeds.
[[nodiscard]] std::string sqlstate_of(const std::function<void()>& call);

struct TestUser {
  std::string id;
  std::string email;
};

class HostedDatabaseTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // The case's database as its superuser (what a migration or the sign-in service does).
  PgConnection& admin() { return *admin_; }

  // A new account, as the sign-in service stores it; name goes into the sign-up metadata.
  TestUser create_user(const std::string& email, const std::optional<std::string>& name = std::nullopt);

  // One request as a signed-in user: its own transaction, rolled back when the statement fails.
  PgResult as_user(const TestUser& user, std::string_view sql, const std::vector<PgParam>& params = {});
  // One request without a token (role "anon", no claims).
  PgResult as_anon(std::string_view sql, const std::vector<PgParam>& params = {});

private:
  PgResult as_role(std::string_view role, const std::string& claims, std::string_view sql,
                   const std::vector<PgParam>& params);

  std::string database_;
  std::unique_ptr<PgConnection> admin_;
  std::unique_ptr<PgConnection> requests_;
};

}  // namespace quillomark::testing
