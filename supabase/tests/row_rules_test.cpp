// Who reads and writes which rows, acting as each user the way the gateway does.

#include "shared_world.hpp"

#include <gmock/gmock.h>

namespace quillomark::testing {
namespace {

using ::testing::UnorderedElementsAreArray;

class RowRulesTest : public SharedWorldTest {};

// The queries have no where clause, so what comes back is exactly what the row rules let through
// for that user.
TEST_F(RowRulesTest, EachUserSeesOnlyTheirTasksContactsAndPeople) {
  struct Case {
    std::string who;
    std::vector<std::string> tasks;
    std::vector<std::string> contacts;
    std::vector<std::string> profiles;
  };
  const std::vector<Case> cases = {
      // requester of three tasks; her own contacts; bob (contact, task) and cy (has her as contact)
      {"ada", {"ada_own", "ada_to_bob", "ada_to_zed"}, {"ada.self", "ada.bob", "ada.zed"}, {"ada", "bob", "cy"}},
      // actor of ada's task, requester of his own; ada through her contact and task
      {"bob", {"ada_to_bob", "bob_own"}, {"bob.self"}, {"bob", "ada"}},
      // no tasks; ada through his own contact
      {"cy", {}, {"cy.ada"}, {"cy", "ada"}},
      // a stranger sees only himself
      {"dan", {}, {}, {"dan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const auto& who = user(c.who);
    // The ids are turned back into fixture names before comparing. Order is free because the query
    // sets none, but a missing or an extra row fails. For dan the list is empty, which means the
    // query must run and return nothing, not be refused.
    EXPECT_THAT(named(as_user(who, "select id from public.tasks").column("id")),
                UnorderedElementsAreArray(c.tasks));
    EXPECT_THAT(named(as_user(who, "select id from public.contacts").column("id")),
                UnorderedElementsAreArray(c.contacts));
    EXPECT_THAT(named(as_user(who, "select id from public.profiles").column("id")),
                UnorderedElementsAreArray(c.profiles));
  }
}

// Expects an error, not an empty result: row rules alone would return zero rows, while 42501 shows
// that the role lacks the privilege to read the table.
TEST_F(RowRulesTest, WithoutATokenNothingIsReadable) {
  for (const char* table : {"public.tasks", "public.contacts", "public.profiles"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(sqlstate_of([&] { (void)as_anon(std::string("select * from ") + table); }), "42501");
  }
}

// Access is denied in two ways. A row hidden by the rules is simply not matched, so the statement
// runs and affects 0 rows, as when bob renames ada.bob. A forbidden column, table or function, or
// a new row that the rules reject, raises 42501.
TEST_F(RowRulesTest, WritesAreLimitedToOwnRowsAndAllowedColumns) {
  struct Case {
    const char* what;
    std::string who;
    // rows() counts returned rows, not changed ones, so without "returning 1" a successful update
    // would also report 0.
    std::string sql;                  // ends in "returning 1" where rows can be affected
    std::vector<std::string> params;  // fixture names, resolved to ids
    const char* sqlstate;             // empty: the statement runs
    std::size_t rows;                 // rows it affects when it runs
  };
  // The cases share one database, and successful writes stay for the later ones. ada.bob is used
  // by several cases and must survive them, so the owner's delete takes ada.zed instead.
  const std::vector<Case> cases = {
      {"owner renames a contact", "ada", "update public.contacts set nickname = 'B' where id = $1 returning 1", {"ada.bob"}, "", 1},
      {"someone renames another's contact", "bob", "update public.contacts set nickname = 'x' where id = $1 returning 1", {"ada.bob"}, "", 0},
      {"someone deletes another's contact", "bob", "delete from public.contacts where id = $1 returning 1", {"ada.bob"}, "", 0},
      {"owner changes a contact's address", "ada", "update public.contacts set contact_email = 'x@example.com' where id = $1", {"ada.bob"}, "42501", 0},
      {"owner moves a contact to another account", "ada", "update public.contacts set contact_user_id = $2 where id = $1", {"ada.bob", "dan"}, "42501", 0},
      {"someone adds a contact to another's list", "bob", "insert into public.contacts (owner_id, contact_email) values ($1, 'x@example.com')", {"ada"}, "42501", 0},
      {"owner deletes a contact", "ada", "delete from public.contacts where id = $1 returning 1", {"ada.zed"}, "", 1},
      {"owner renames the profile", "ada", "update public.profiles set full_name = 'Ada L.' where id = $1 returning 1", {"ada"}, "", 1},
      {"someone renames another's profile", "bob", "update public.profiles set full_name = 'x' where id = $1 returning 1", {"ada"}, "", 0},
      {"owner changes the profile's address", "ada", "update public.profiles set email = 'x@example.com' where id = $1", {"ada"}, "42501", 0},
      {"someone inserts a profile", "dan", "insert into public.profiles (id, email) values ($1, 'x@example.com')", {"dan"}, "42501", 0},
      {"requester inserts a task directly", "ada", "insert into public.tasks (requester_id, instruction) values ($1, 'x')", {"ada"}, "42501", 0},
      {"actor updates a task directly", "bob", "update public.tasks set status = 'done' where id = $1", {"ada_to_bob"}, "42501", 0},
      {"requester deletes a task", "ada", "delete from public.tasks where id = $1", {"ada_own"}, "42501", 0},
      {"user calls a private helper", "ada", "select private.account_for_email('bob@example.com')", {}, "42501", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PgParam> params;
    // Users, contacts and tasks share one name table, so a case can mix them, such as "ada.bob"
    // with "dan".
    for (const auto& name : c.params) params.emplace_back(ids.at(name));
    // A refused call throws before the assignment, so this stays 0, as the refused cases expect.
    std::size_t rows = 0;
    EXPECT_EQ(sqlstate_of([&] { rows = as_user(user(c.who), c.sql, params).rows(); }), c.sqlstate);
    EXPECT_EQ(rows, c.rows);
  }
  // The owner's rename to "B" ran first, so any later attempt on this contact that got through
  // would have replaced it with "x".
  EXPECT_EQ(admin().exec("select nickname from public.contacts where id = $1", {ids.at("ada.bob")}).scalar(), "B")
      << "only the owner's rename took effect";
}

TEST_F(RowRulesTest, PeopleStayVisibleWhileAContactOrATaskLinksThem) {
  // Counts as the viewing user, so a profile hidden by the rules gives "0" and a visible one "1".
  const auto sees = [&](const TestUser& who, const TestUser& whom) {
    return as_user(who, "select count(*) from public.profiles where id = $1", {whom.id}).scalar() == "1";
  };
  // Removes ada's contact for bob but leaves the task ada_to_bob, which must keep the two visible
  // to each other in both directions.
  as_user(ada, "delete from public.contacts where id = $1", {ids.at("ada.bob")});
  EXPECT_TRUE(sees(bob, ada)) << "their shared task still links them";
  EXPECT_TRUE(sees(ada, bob));

  // cy has no tasks, so this contact was the only link between him and ada. Removing it must hide
  // the profiles both ways, including from ada, who did not own the contact.
  as_user(cy, "delete from public.contacts where id = $1", {ids.at("cy.ada")});
  EXPECT_FALSE(sees(cy, ada)) << "nothing links them any more";
  EXPECT_FALSE(sees(ada, cy));
}

// A contact's account comes from its address, never from the client: pointing a contact at an
// account by id would open that person's profile and make them the actor of one's tasks.
TEST_F(RowRulesTest, AContactsAccountIsFoundFromItsAddressOnly) {
  // Supplies dan's id next to an address that is not his. The insert is not refused; the id given
  // by the client is dropped, and the returned row shows what was really stored. Changing the same
  // column in an update is refused with 42501 instead.
  const auto contact = as_user(ada,
                               "insert into public.contacts (owner_id, contact_email, contact_user_id) "
                               "values ($1, 'someone@example.com', $2) returning id, contact_user_id",
                               {ada.id, dan.id});
  EXPECT_EQ(contact.value(0, "contact_user_id"), std::nullopt);
  // The visible effect: ada gained no view of dan's profile by naming his id.
  EXPECT_EQ(as_user(ada, "select count(*) from public.profiles where id = $1", {dan.id}).scalar(), "0");

  // 23514 is a check violation, so the refusal comes from the content of the row and not from a
  // missing privilege, which would give 42501. The owner is ada herself; only the address, dan's,
  // does not fit an own entry.
  EXPECT_EQ(sqlstate_of([&] {
              (void)as_user(ada,
                            "insert into public.contacts (owner_id, contact_email, is_self) "
                            "values ($1, 'dan@example.com', true)",
                            {ada.id});
            }),
            "23514")
      << "an own entry must be the owner's own address";
}

}  // namespace
}  // namespace quillomark::testing
