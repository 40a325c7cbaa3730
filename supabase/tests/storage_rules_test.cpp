// Object rules of the "task-images" bucket, exercised the way the file service does: statements
// on storage.objects under the caller's role and claims.

#include "shared_world.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace quillomark::testing {
namespace {

using nlohmann::json;
using ::testing::UnorderedElementsAreArray;

// Adds image objects and tasks that refer to them to the shared world, then tries inserts, reads,
// updates and deletes as different callers. SetUp builds on the users and contacts of the base
// fixture, upload writes under the row rules, and readable_by turns visible object names into
// short labels. A refused new row shows up as SQLSTATE 42501, whereas a row hidden from the caller
// merely drops out of the result.
class StorageRulesTest : public SharedWorldTest {
protected:
  void SetUp() override {
    SharedWorldTest::SetUp();
    admin().exec("insert into storage.buckets (id, name) values ('other', 'other')");
    // The files of ada differ in who is tied to them: shared.png goes to a task bob runs,
    // own-run.png to one she runs herself, and private.png to no task of hers.
    for (const auto& [owner, file] : std::vector<std::pair<TestUser, std::string>>{
             {ada, "shared.png"}, {ada, "private.png"}, {ada, "own-run.png"}, {bob, "bobs.png"}}) {
      upload(owner, "task-images", owner.id + "/" + file);
    }
    // Builds a one-element attachment list whose path lies in ada's folder, whoever's task it ends
    // up in.
    const auto images = [&](const std::string& file) {
      return json::array({{{"path", ada.id + "/" + file}, {"name", file}}}).dump();
    };
    // Choosing the contact ada.bob makes bob the actor, and that is what opens shared.png to him.
    as_user(ada, "select public.create_task('Use the picture', null, $1, $2::jsonb)", {ids.at("ada.bob"), images("shared.png")});
    as_user(ada, "select public.create_task('Use the picture', null, $1, $2::jsonb)", {ids.at("ada.self"), images("own-run.png")});
    // A task that create_task would refuse (bob pointing at ada's file), as if written some other
    // way: the read rule must not rely on create_task alone.
    admin().exec("insert into public.tasks (requester_id, actor_id, instruction, image_attachments) "
                 "values ($1, $1, 'forged', $2::jsonb)",
                 {bob.id, images("private.png")});
  }

  void upload(const TestUser& owner, const std::string& bucket, const std::string& name) {
    as_user(owner, "insert into storage.objects (bucket_id, name, owner_id) values ($1, $2, $3)",
            {bucket, name, owner.id});
  }

  // Object names with the user-id folder replaced by the user's fixture name.
  std::vector<std::string> readable_by(const TestUser& who) {
    std::vector<std::string> names;
    for (const auto& name : as_user(who, "select name from storage.objects").column("name")) {
      const auto slash = name.find('/');
      // Cutting at the slash but keeping it turns "<ada's id>/shared.png" into "ada/shared.png". A
      // folder that belongs to no fixture user makes labels.at throw.
      names.push_back(labels.at(name.substr(0, slash)) + name.substr(slash));
    }
    return names;
  }
};

TEST_F(StorageRulesTest, UploadsGoOnlyIntoTheOwnFolderOfTheBucket) {
  struct Case {
    const char* what;
    std::string bucket;
    std::string name;
    const char* sqlstate;
  };
  // The folder with an extra x would pass a plain prefix comparison with the user's id, so the
  // rule has to compare the whole folder name.
  const std::vector<Case> cases = {
      {"own folder", "task-images", ada.id + "/0b1e-photo.png", ""},
      {"own folder, deeper", "task-images", ada.id + "/a/b.png", ""},
      {"another user's folder", "task-images", bob.id + "/x.png", "42501"},
      {"no folder", "task-images", "x.png", "42501"},
      {"a folder named like the user's id with more after it", "task-images", ada.id + "x/y.png", "42501"},
      {"own folder in another bucket", "other", ada.id + "/x.png", "42501"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sqlstate_of([&] { upload(ada, c.bucket, c.name); }), c.sqlstate);
  }
}

TEST_F(StorageRulesTest, OwnersAndTheActorsOfTheirTasksRead) {
  struct Case {
    std::string who;
    std::vector<std::string> readable;
  };
  // Having ada as a contact gives cy nothing, because she neither owns an object nor runs a task
  // that carries one.
  const std::vector<Case> cases = {
      {"ada", {"ada/shared.png", "ada/private.png", "ada/own-run.png"}},
      {"bob", {"bob/bobs.png", "ada/shared.png"}},  // not ada/private.png despite his forged task
      {"cy", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    EXPECT_THAT(readable_by(user(c.who)), UnorderedElementsAreArray(c.readable));
  }
  // A missing table privilege would raise 42501, while row rules just filter; the count below then
  // tells filtering from access.
  EXPECT_EQ(sqlstate_of([&] { (void)as_anon("select 1 from storage.objects where bucket_id = 'task-images'"); }), "")
      << "anonymous callers are not refused outright,";
  EXPECT_EQ(as_anon("select count(*) from storage.objects").scalar(), "0") << "but see nothing";
}

TEST_F(StorageRulesTest, OnlyOwnersReplaceOrDeleteObjects) {
  const auto shared = ada.id + "/shared.png";
  struct Case {
    std::string who;
    std::string sql;
    std::size_t rows;
  };
  // Order matters, since ada's delete removes the object. Because bob can read it as the actor,
  // his zero rows come from the write rules and not from the object being invisible to him.
  const std::vector<Case> cases = {
      {"bob", "update storage.objects set metadata = '{}' where name = $1 returning 1", 0},
      {"bob", "delete from storage.objects where name = $1 returning 1", 0},
      {"ada", "update storage.objects set metadata = '{}' where name = $1 returning 1", 1},
      {"ada", "delete from storage.objects where name = $1 returning 1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who + ": " + c.sql);
    EXPECT_EQ(as_user(user(c.who), c.sql, {shared}).rows(), c.rows);
  }
  // Here ada may update the old row, but the new name falls outside her folder, so the result is
  // an error and not zero rows. It uses private.png because shared.png is already deleted.
  EXPECT_EQ(sqlstate_of([&] {
              (void)as_user(ada, "update storage.objects set name = $1 where name = $2",
                            {bob.id + "/moved.png", ada.id + "/private.png"});
            }),
            "42501")
      << "an object cannot be moved into another user's folder";
}

}  // namespace
}  // namespace quillomark::testing
