// create_task and update_task: who becomes the actor, what may change, and the status life cycle.

#include "shared_world.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <set>
#include <tuple>

namespace quillomark::testing {
namespace {

using nlohmann::json;

// Calls create_task and update_task as the people of the shared world and compares SQLSTATEs,
// returned rows and stored columns with tables of cases. update_state makes a change under the
// caller's identity and reports only how it ended, while column reads the stored value back as
// admin, whatever the caller may see. Tests take their tasks and contacts from ids, so the base
// SetUp must have run, and several cases build on the state that earlier calls left behind.
class TaskFunctionsTest : public SharedWorldTest {
protected:
  // update_task as a user; the answer's columns, or the SQLSTATE it failed with.
  std::string update_state(const TestUser& who, const std::string& task, const json& changes) {
    // The returned row is dropped; the caller gets just the SQLSTATE, which is empty on success.
    return sqlstate_of([&] { (void)as_user(who, "select * from public.update_task($1, $2::jsonb)", {task, changes.dump()}); });
  }
  // A column name cannot be a bound parameter, so it is joined into the SQL and must be a fixed
  // name from the test. The cast gives PostgreSQL's own text form, which the expected strings have
  // to match, spaces included.
  std::optional<std::string> column(const std::string& task, const std::string& name) {
    return admin().exec("select " + name + "::text as v from public.tasks where id = $1", {task}).value(0, "v");
  }
};

TEST_F(TaskFunctionsTest, TheActorFollowsFromTheChosenContact) {
  struct Case {
    const char* what;
    std::optional<std::string> contact;  // fixture name; nullopt: no contact chosen
    const char* sqlstate;
    std::optional<std::string> actor;    // fixture name of the expected actor
  };
  // The id of ada_own is a real id but belongs to a task, so it matches no contact. Another user's
  // contact gives the same P0002, and the caller cannot tell the two apart.
  const std::vector<Case> cases = {
      {"the own contact", "ada.self", "", "ada"},
      {"a contact with an account", "ada.bob", "", "bob"},
      {"a contact without an account", "ada.zed", "", std::nullopt},
      {"no contact", std::nullopt, "", "ada"},
      {"another user's contact", "bob.self", "P0002", std::nullopt},
      {"a contact that does not exist", "ada_own", "P0002", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PgParam contact = c.contact ? PgParam(ids.at(*c.contact)) : std::nullopt;
    // Stays empty when the call throws, because the assignment inside the lambda is then never
    // reached.
    std::optional<PgResult> created;
    EXPECT_EQ(sqlstate_of([&] {
                created = as_user(ada, "select * from public.create_task('Plan a trip', 'ctx', $1)", {contact});
              }),
              c.sqlstate);
    // Refused cases have no row to look at and end here.
    if (!created) continue;
    EXPECT_EQ(created->value(0, "requester_id"), ada.id);
    EXPECT_EQ(created->value(0, "actor_id"), c.actor ? PgParam(ids.at(*c.actor)) : std::nullopt);
    // With no contact chosen this is null although the actor is ada, so the actor alone does not
    // tell whether she picked her own contact.
    EXPECT_EQ(created->value(0, "actor_contact_id"), contact);
    EXPECT_EQ(created->value(0, "status"), "draft");
    EXPECT_EQ(created->value(0, "description"), "ctx");
  }
}

TEST_F(TaskFunctionsTest, CreateTaskChecksItsInput) {
  const std::string own = ada.id + "/0b1e-photo.png";
  struct Case {
    const char* what;
    std::string instruction;
    PgParam images;
    const char* sqlstate;
    std::optional<json> stored_images;
  };
  // Bad input is answered with 22023. A path that is just the user's id is refused too, since it
  // names the folder and no file in it. An empty list is accepted but stored as null, the same as
  // no images.
  const std::vector<Case> cases = {
      {"own images, extra keys dropped", "Compare prices",
       json::array({{{"path", own}, {"name", "photo.png"}, {"localUrl", "blob:x"}}}).dump(), "",
       json::array({{{"path", own}, {"name", "photo.png"}}})},
      {"an empty image list", "Compare prices", "[]", "", std::nullopt},
      {"no images", "Compare prices", std::nullopt, "", std::nullopt},
      {"a blank instruction", " \n ", std::nullopt, "22023", std::nullopt},
      {"an image from another user's folder", "Compare prices",
       json::array({{{"path", bob.id + "/x.png"}, {"name", "x.png"}}}).dump(), "22023", std::nullopt},
      {"an image at the folder's top", "Compare prices",
       json::array({{{"path", ada.id}, {"name", "x.png"}}}).dump(), "22023", std::nullopt},
      {"an image without a name", "Compare prices", json::array({{{"path", own}}}).dump(), "22023", std::nullopt},
      {"six images", "Compare prices",
       json(std::vector<json>(6, {{"path", own}, {"name", "p.png"}})).dump(), "22023", std::nullopt},
      {"images that are not a list", "Compare prices", json{{"path", own}}.dump(), "22023", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<PgResult> created;
    EXPECT_EQ(sqlstate_of([&] {
                created = as_user(ada, "select * from public.create_task($1, null, null, $2::jsonb)",
                                  {c.instruction, c.images});
              }),
              c.sqlstate);
    if (!created) continue;
    const auto stored = created->value(0, "image_attachments");
    // Comparing parsed JSON ignores key order and spacing, while a leftover key such as localUrl
    // would still make the values differ.
    EXPECT_EQ(stored ? std::optional<json>(json::parse(*stored)) : std::nullopt, c.stored_images);
  }
  // The instruction is valid, so 42501 concerns the anonymous caller and not the input.
  EXPECT_EQ(sqlstate_of([&] { (void)as_anon("select public.create_task('x')"); }), "42501");
}

// Tries 8 by 8 status pairs for both parties, 128 attempts, so moves absent from the allowed set
// are checked as well. Staying in the same status is refused too, except for accepted.
TEST_F(TaskFunctionsTest, StatusChangesFollowTheLifeCycle) {
  const std::vector<std::string> statuses = {"draft", "sent", "accepted", "in_progress",
                                             "done", "failed", "declined", "stopped"};
  // (from, to, who may move it) on a task that ada sent to bob
  const std::set<std::tuple<std::string, std::string, std::string>> allowed = {
      {"draft", "sent", "requester"},      {"sent", "accepted", "actor"},
      {"sent", "in_progress", "actor"},    {"sent", "declined", "actor"},
      {"sent", "stopped", "requester"},    {"accepted", "accepted", "actor"},
      {"accepted", "in_progress", "actor"}, {"in_progress", "done", "actor"},
      {"in_progress", "failed", "actor"},  {"in_progress", "stopped", "actor"},
      {"done", "in_progress", "actor"},    {"failed", "in_progress", "actor"},
      {"stopped", "in_progress", "actor"},
  };
  // This task has different people as requester and actor; on ada_own one person would hold both
  // roles and the split could not be seen.
  const auto& task = ids.at("ada_to_bob");
  for (const auto& from : statuses) {
    for (const auto& to : statuses) {
      for (const std::string party : {"requester", "actor"}) {
        SCOPED_TRACE(from + " -> " + to + " by the " + party);
        const bool possible = allowed.count({from, to, "requester"}) || allowed.count({from, to, "actor"});
        // Three outcomes are possible. For sent to accepted, bob succeeds and ada gets 42501,
        // since the move exists but is not hers. For draft to done both get 55000, because nobody
        // may make that move.
        const char* expected = allowed.count({from, to, party}) ? "" : possible ? "42501" : "55000";
        // Writing the status directly as admin reaches any starting point without a legal path to
        // it, and undoes what the previous attempt changed.
        admin().exec("update public.tasks set status = $2 where id = $1", {task, from});
        EXPECT_EQ(update_state(party == "requester" ? ada : bob, task, {{"status", to}}), expected);
        // A non-empty expected code means refusal, so the status must still be the starting one;
        // otherwise it must be the target.
        EXPECT_EQ(column(task, "status"), *expected ? from : to);
      }
    }
  }
}

// The code tells what was wrong: P0002 when the caller has no part in the task or it does not
// exist, 42501 when a party may not make that change, and 22023 for an unwritable column or a bad
// value. Since cy's attempt fails, ada_to_bob is still a draft when bob stores his result, so that
// right does not wait for a status.
TEST_F(TaskFunctionsTest, WhoMayChangeWhat) {
  struct Case {
    const char* what;
    std::string who;
    std::string task;
    json changes;
    const char* sqlstate;
  };
  // In order: later cases see the effects of earlier ones.
  const std::vector<Case> cases = {
      {"the requester runs her own task", "ada", "ada_own", {{"status", "sent"}}, ""},
      {"the requester sends a task nobody can take yet", "ada", "ada_to_zed", {{"status", "sent"}}, ""},
      {"and calls it back", "ada", "ada_to_zed", {{"status", "stopped"}}, ""},
      {"an outsider sends it", "cy", "ada_to_bob", {{"status", "sent"}}, "P0002"},
      {"a task that does not exist", "ada", "ada.self", {{"status", "sent"}}, "P0002"},
      {"the requester stores risk notes", "ada", "ada_to_bob",
       {{"risk_score", 40}, {"risk_notes", json::array({{{"access", "Deletes data"}, {"risk_level", "high"}}})}}, ""},
      {"the actor stores a result", "bob", "ada_to_bob", {{"result", {{"summary", "ok"}}}, {"steps", json::array()}}, ""},
      {"the requester stores a result", "ada", "ada_to_bob", {{"result", {{"summary", "forged"}}}}, "42501"},
      {"the requester edits the wording", "ada", "ada_to_bob", {{"instruction_edited", "other"}}, "42501"},
      {"a column that is not writable", "ada", "ada_to_bob", {{"instruction", "other"}}, "22023"},
      {"the requester field", "bob", "ada_to_bob", {{"requester_id", ada.id}}, "22023"},
      {"an unknown status", "bob", "ada_to_bob", {{"status", "paused"}}, "22023"},
      {"a null status", "bob", "ada_to_bob", {{"status", nullptr}}, "22023"},
      {"a time stamp that is not one", "bob", "ada_to_bob", {{"started_at", "soon"}}, "22023"},
      {"a score that is not a number", "ada", "ada_to_bob", {{"risk_score", "high"}}, "22023"},
      {"a score out of range", "ada", "ada_to_bob", {{"risk_score", 101}}, "22023"},
      {"a risk level that does not exist", "ada", "ada_to_bob",
       {{"risk_notes", json::array({{{"access", "x"}, {"risk_level", "severe"}}})}}, "22023"},
      {"changes that are not an object", "ada", "ada_to_bob", json::array(), "22023"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fixture names are replaced by their ids, and a name not in the map is passed on as it
    // stands. For ada.self this gives a contact's id, which matches no task.
    const auto& task = ids.count(c.task) ? ids.at(c.task) : c.task;
    EXPECT_EQ(update_state(user(c.who), task, c.changes), c.sqlstate);
  }
  // The space after the colon comes from the way PostgreSQL prints jsonb. Finding bob's summary
  // here means that ada's later attempt to store "forged" did not overwrite it.
  EXPECT_EQ(column(ids.at("ada_to_bob"), "result"), R"({"summary": "ok"})") << "refused changes left no trace";
  EXPECT_EQ(column(ids.at("ada_to_bob"), "instruction"), "Renew my library books");
}

TEST_F(TaskFunctionsTest, StatusChangesRecordTheirTimes) {
  // As both requester and actor of this task, ada can take it through the whole cycle alone.
  const auto& task = ids.at("ada_own");
  const auto sent = as_user(ada, "select * from public.update_task($1, $2::jsonb)",
                            {task, json{{"status", "sent"}, {"sent_at", "2026-03-01T10:00:00Z"}}.dump()});
  EXPECT_EQ(sent.value(0, "status"), "sent");
  // The +00 in the expected text presumes a database session in UTC, because PostgreSQL prints
  // such times in the session's zone.
  EXPECT_EQ(column(task, "sent_at"), "2026-03-01 10:00:00+00") << "the caller's time is kept";

  as_user(ada, "select public.update_task($1, '{\"status\":\"in_progress\"}')", {task});
  EXPECT_NE(column(task, "started_at"), std::nullopt) << "a missing time is filled in";

  // No completed_at is sent, so the value found below was filled in by the change to done.
  as_user(ada, "select public.update_task($1, $2::jsonb)",
          {task, json{{"status", "done"}, {"result", {{"summary", "Booked"}}}, {"steps", json::array({{{"step_number", 1}}})}}.dump()});
  EXPECT_NE(column(task, "completed_at"), std::nullopt);

  // Run again: the old outcome is cleared.
  as_user(ada, "select public.update_task($1, $2::jsonb)",
          {task, json{{"status", "in_progress"}, {"result", nullptr}, {"error_message", nullptr},
                      {"completed_at", nullptr}, {"steps", json::array()}}.dump()});
  // A JSON null in the changes has to become a SQL null; a stored jsonb null would read back as
  // the text "null".
  EXPECT_EQ(column(task, "result"), std::nullopt);
  EXPECT_EQ(column(task, "completed_at"), std::nullopt);
  // Cleared steps stay an empty list, unlike the empty image list of create_task, which is stored
  // as null.
  EXPECT_EQ(column(task, "steps"), "[]");
}

}  // namespace
}  // namespace quillomark::testing
