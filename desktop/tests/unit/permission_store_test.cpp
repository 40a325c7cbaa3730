/*
 * Saves and loads the notification decision through a fresh PermissionStore each time, so a value
 * can only come back by way of the file.
 */
#include "plugins/notification/permission_store.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib {
namespace {

using platform::NotificationPermission;

TEST(PermissionStoreTest, KeepsTheDecisionAcrossInstances) {
  testing::TempFolder folder;
  const auto file = folder / "config/com.quillomark.rookwise/notification-permission";
  // Neither the file nor its parent folders exist yet: load has to answer prompt, and save has to
  // create the folders.
  EXPECT_EQ(PermissionStore(file).load(), NotificationPermission::prompt);
  PermissionStore(file).save(NotificationPermission::granted);
  EXPECT_EQ(PermissionStore(file).load(), NotificationPermission::granted);
  PermissionStore(file).save(NotificationPermission::denied);
  EXPECT_EQ(PermissionStore(file).load(), NotificationPermission::denied);
  EXPECT_EQ(testing::read_file(file), "denied\n");
}

TEST(PermissionStoreTest, ReadsUnknownContentAsUndecided) {
  testing::TempFolder folder;
  // Only the exact words count; other case or a mere prefix falls back to asking again.
  for (const char* content : {"", "GRANTED", "granted-ish", "yes\n"}) {
    testing::write_file(folder / "permission", content);
    EXPECT_EQ(PermissionStore(folder / "permission").load(), NotificationPermission::prompt) << content;
  }
}

TEST(PermissionStoreTest, SaysWhereItCannotWrite) {
  testing::TempFolder folder;
  // A regular file stands where the parent folder would have to be.
  testing::write_file(folder / "file", "x");
  EXPECT_THROW(PermissionStore(folder / "file/permission").save(NotificationPermission::granted), std::runtime_error);
}

}  // namespace
}  // namespace rookwise_lib
