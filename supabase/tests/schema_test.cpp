// The schema itself: what the platform bootstrap provides, what the tables refuse, and what
// happens on their own (profiles at sign-up, time stamps, the change stream's publication).

#include "hosted_database.hpp"

#include <gmock/gmock.h>

namespace quillomark::testing {
namespace {

using ::testing::UnorderedElementsAre;

// Runs SQL against the hosted database and reads back what it did by itself: claim readers,
// profile rows, account links, time stamps, constraints and the publication. Users come from
// create_user, a signed-in person's actions go through as_user, and admin() prepares rows, goes
// past the server functions and inspects the outcome. The fixture adds no state, but the tests
// need a database without leftover users, since one of them counts the profiles exactly.
class SchemaTest : public HostedDatabaseTest {};

// When both settings are present, the legacy one decides the uid while the role still comes from
// the JSON; the second case shows this with two different ids.
TEST_F(SchemaTest, ClaimReadersFollowTheGatewaySettings) {
  struct Case {
    const char* what;
    const char* claims;       // request.jwt.claims
    const char* legacy_sub;   // request.jwt.claim.sub
    const char* expected_uid;
    const char* expected_role;
  };
  const Case cases[] = {
      {"claims JSON", R"({"sub":"6f1d1c52-3c1e-4d6b-9a55-0e0f6b6f9a01","role":"authenticated"})", "",
       "6f1d1c52-3c1e-4d6b-9a55-0e0f6b6f9a01", "authenticated"},
      {"legacy sub wins", R"({"sub":"6f1d1c52-3c1e-4d6b-9a55-0e0f6b6f9a01","role":"authenticated"})",
       "0b7c4e1a-8f7e-4f0e-9d1a-7c2b9e3f4a02", "0b7c4e1a-8f7e-4f0e-9d1a-7c2b9e3f4a02", "authenticated"},
      {"anon key without sub", R"({"role":"anon"})", "", "", "anon"},
      {"no claims at all", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Passing true as the third argument of set_config limits a setting to the current
    // transaction, so the settings and the readers must share an explicit one. Without begin, the
    // values would be gone before the next statement.
    admin().exec("begin");
    admin().exec("select set_config('request.jwt.claims', $1, true), set_config('request.jwt.claim.sub', $2, true)",
                 {std::string(c.claims), std::string(c.legacy_sub)});
    const auto result = admin().exec("select auth.uid()::text as uid, auth.role() as role, auth.jwt() as jwt");
    // Ends the transaction and both settings with it, so nothing carries over into the next case.
    // The result was fetched before and stays readable.
    admin().exec("rollback");
    // Null and empty text count as the same here, so a reader may return either when the claim is
    // absent.
    EXPECT_EQ(result.value(0, "uid").value_or(""), c.expected_uid);
    EXPECT_EQ(result.value(0, "role").value_or(""), c.expected_role);
  }
}

TEST_F(SchemaTest, SignUpCreatesTheProfileFromTheNameMetadata) {
  const auto named = create_user("ada@example.com", "  Ada Lovelace ");
  const auto blank = create_user("bob@example.com", "   ");
  const auto unnamed = create_user("cy@example.com");

  // Ordering by email fixes ada as row 0, bob as row 1 and cy as row 2, which the indexes below
  // depend on.
  const auto profiles = admin().exec("select id::text, full_name, email from public.profiles order by email");
  ASSERT_EQ(profiles.rows(), 3u);
  EXPECT_EQ(profiles.value(0, "id"), named.id);
  EXPECT_EQ(profiles.value(0, "full_name"), "Ada Lovelace");
  EXPECT_EQ(profiles.value(0, "email"), "ada@example.com");
  EXPECT_EQ(profiles.value(1, "full_name"), std::nullopt) << "a blank name is no name";
  EXPECT_EQ(profiles.value(2, "id"), unnamed.id);
  EXPECT_EQ(profiles.value(2, "full_name"), std::nullopt);

  // Only the account row is written, so the profile's new address has to be carried over by the
  // database.
  admin().exec("update auth.users set email = 'bob@example.org' where id = $1", {blank.id});
  EXPECT_EQ(admin().exec("select email from public.profiles where id = $1", {blank.id}).scalar(),
            "bob@example.org");
}

TEST_F(SchemaTest, AnAccountMadeLaterBecomesTheAccountOfEarlierContactsAndOpenTasks) {
  const auto ada = create_user("ada@example.com");
  const auto contact_id = as_user(ada, "select (public.create_contact(' Newcomer@Example.com ') ->> 'id')").scalar();
  const auto open_task = as_user(ada, "select id from public.create_task('Water the plants', null, $1)", {contact_id}).scalar();
  const auto finished_task =
      as_user(ada, "select id from public.create_task('Old job', null, $1)", {contact_id}).scalar();
  // Two calls are needed because the life cycle has no step from draft to stopped; the requester
  // may make both of these moves.
  as_user(ada, "select public.update_task($1, '{\"status\":\"sent\"}')", {finished_task});
  as_user(ada, "select public.update_task($1, '{\"status\":\"stopped\"}')", {finished_task});

  const auto newcomer = create_user("newcomer@example.com");

  EXPECT_EQ(admin().exec("select contact_user_id::text from public.contacts where id = $1", {contact_id}).scalar(),
            newcomer.id);
  EXPECT_EQ(admin().exec("select actor_id::text from public.tasks where id = $1", {open_task}).scalar(), newcomer.id);
  // The expected value is null, so this reads the optional that value() gives, not the plain text
  // of scalar().
  EXPECT_EQ(admin().exec("select actor_id from public.tasks where id = $1", {finished_task}).value(0, "actor_id"),
            std::nullopt)
      << "a task that was called back stays without actor";
}

TEST_F(SchemaTest, UpdatesStampUpdatedAt) {
  const auto ada = create_user("ada@example.com");
  const auto task = as_user(ada, "select id from public.create_task('Check the news')").scalar();
  admin().exec("update public.tasks set updated_at = '2000-01-01' where id = $1", {task});
  // Changing only the risk score keeps status times out of the picture: the caller sends no time
  // stamp at all.
  as_user(ada, "select public.update_task($1, '{\"risk_score\": 5}')", {task});
  EXPECT_EQ(admin().exec("select updated_at > '2000-01-02' from public.tasks where id = $1", {task}).scalar(), "t");
}

// Inserting as admin skips create_task, so the table's own check constraints answer with 23514.
// The function reports a blank instruction as 22023 instead.
TEST_F(SchemaTest, TablesRefuseValuesOutsideTheirRules) {
  const auto ada = create_user("ada@example.com");
  const std::string insert_task =
      "insert into public.tasks (requester_id, instruction, status, risk_notes, result, steps, image_attachments) "
      "values ($1, $2, $3, $4::jsonb, $5::jsonb, $6::jsonb, $7::jsonb)";
  struct Case {
    const char* what;
    // Unset entries become SQL nulls. A refused null would give 23502, so the expected 23514 shows
    // that the one bad value was the reason.
    std::vector<PgParam> values;  // instruction, status, risk_notes, result, steps, image_attachments
    const char* sqlstate;
  };
  // The first case fills every column and must succeed, which shows that the statement itself
  // works before the others break one rule each.
  const std::vector<Case> cases = {
      {"a valid task", {"Do it", "draft", R"([{"access":"Deletes data","risk_level":"high"}])", "{}", "[]", R"([{"path":"a/b.png","name":"b.png"}])"}, ""},
      {"an unknown status", {"Do it", "paused", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "23514"},
      {"a blank instruction", {"  ", "draft", std::nullopt, std::nullopt, std::nullopt, std::nullopt}, "23514"},
      {"an unknown risk level", {"Do it", "draft", R"([{"access":"x","risk_level":"extreme"}])", std::nullopt, std::nullopt, std::nullopt}, "23514"},
      {"a risk note without access", {"Do it", "draft", R"([{"risk_level":"low"}])", std::nullopt, std::nullopt, std::nullopt}, "23514"},
      {"a result that is a list", {"Do it", "draft", std::nullopt, "[]", std::nullopt, std::nullopt}, "23514"},
      {"steps that are an object", {"Do it", "draft", std::nullopt, std::nullopt, "{}", std::nullopt}, "23514"},
      {"six images", {"Do it", "draft", std::nullopt, std::nullopt, std::nullopt,
                      R"([{"path":"a","name":"a"},{"path":"a","name":"a"},{"path":"a","name":"a"},{"path":"a","name":"a"},{"path":"a","name":"a"},{"path":"a","name":"a"}])"}, "23514"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The requester's id takes $1 and the six case values follow as $2 to $7, so their order must
    // match the column list.
    std::vector<PgParam> params{ada.id};
    params.insert(params.end(), c.values.begin(), c.values.end());
    // A statement that succeeds yields an empty SQLSTATE, which is what the valid case expects.
    EXPECT_EQ(sqlstate_of([&] { admin().exec(insert_task, params); }), c.sqlstate);
  }
}

TEST_F(SchemaTest, TheChangeStreamPublishesWholeRowsOfTheThreeTables) {
  // Joining on both schema and table name keeps a table of the same name in another schema out of
  // the result.
  const auto published = admin().exec(
      "select c.relname, c.relreplident from pg_publication_tables p "
      "join pg_class c on c.relname = p.tablename "
      "join pg_namespace n on n.oid = c.relnamespace and n.nspname = p.schemaname "
      "where p.pubname = 'supabase_realtime'");
  EXPECT_THAT(published.column("relname"), UnorderedElementsAre("tasks", "contacts", "profiles"));
  // The value f means replica identity full: updates and deletes then log the whole old row. With
  // the default identity, the old row would be limited to its key columns.
  EXPECT_THAT(published.column("relreplident"), UnorderedElementsAre("f", "f", "f"));
}

}  // namespace
}  // namespace quillomark::testing
