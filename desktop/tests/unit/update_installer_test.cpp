/*
 * Installs small archives built in memory over a fake install folder and compares the folder
 * before and after. SetUp lays down an old program and an old backend file. One test expects a
 * good archive to replace both and add a file; the other expects each bad archive to raise its own
 * error and leave the old contents alone. Both compare the complete file list, so leftover staging
 * files show up as well.
 */
#include "plugins/updater/update_installer.hpp"
#include "archive_builder.hpp"
#include "temp_folder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace rookwise_lib::updater {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

using testing::tar_gz;

class UpdateInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(executable_, "old program", true);
    write_file(folder_ / "app/binaries/taskling", "old backend", true);
  }

  // Only the install folder's own files, no leftovers of staging.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ / "app")) {
      if (entry.is_regular_file()) names.push_back(std::filesystem::relative(entry.path(), folder_ / "app").string());
    }
    // Directory iteration has no fixed order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder folder_;
  // Built from folder_, which therefore has to be declared first. The name differs on purpose from
  // the quillomark-dev used in the archives.
  const std::filesystem::path executable_ = folder_ / "app/quillomark-dev-copy";
};

TEST_F(UpdateInstallerTest, ReplacesTheProgramAndItsFilesInPlace) {
  install_update_archive(tar_gz({{"./binaries/", "", AE_IFDIR},
                                 {"./binaries/taskling", "new backend"},
                                 {"quillomark-dev", "new program"},
                                 {"README.txt", "notes", AE_IFREG, 0644}}),
                         executable_, "quillomark-dev");
  // The program is installed under the running executable's name, whatever the archive calls it.
  EXPECT_EQ(read_file(executable_), "new program");
  EXPECT_EQ(read_file(folder_ / "app/binaries/taskling"), "new backend");
  EXPECT_EQ(read_file(folder_ / "app/README.txt"), "notes");
  struct stat info {};
  ASSERT_EQ(::stat(executable_.c_str(), &info), 0);
  // st_mode also holds the file type; the mask leaves the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((folder_ / "app/README.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(files(), (std::vector<std::string>{"README.txt", "binaries/taskling", "quillomark-dev-copy"}));
}

TEST_F(UpdateInstallerTest, ChangesNothingWhenTheArchiveIsRefused) {
  struct Case {
    std::string why;
    std::vector<std::uint8_t> archive;
    std::string error_part;
  };
  // In the link and path cases a good entry comes before the bad one, so an installer that wrote
  // straight into the folder while reading would already have changed it.
  const std::vector<Case> cases = {
      {"no program", tar_gz({{"binaries/taskling", "new backend"}}), "does not contain the program"},
      {"symbolic link", tar_gz({{"binaries/taskling", "new"}, {"quillomark-dev", "", AE_IFLNK, 0777, "/bin/sh"}}),
       "is a link or special file"},
      {"leaves the folder", tar_gz({{"quillomark-dev", "new"}, {"../outside", "x"}}), "leaves the install folder"},
      {"absolute path", tar_gz({{"quillomark-dev", "new"}, {"/tmp/absolute", "x"}}), "is not a relative path"},
      {"not an archive", std::vector<std::uint8_t>(100, 7), "cannot be read as .tar.gz"},
      {"truncated", [] {
         // Incompressible content, so that half of the archive still holds the first header.
         std::string noise(200000, '\0');
         std::uint32_t state = 12345;
         // A fixed start value gives the same noise on each run. The unsigned arithmetic wraps at
         // 32 bits, and the top byte is taken because the low bits of such a generator repeat
         // quickly.
         for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
         auto bytes = tar_gz({{"binaries/taskling", noise}, {"quillomark-dev", "new"}});
         bytes.resize(bytes.size() / 2);
         return bytes;
       }(), "damaged"},
  };
  for (const Case& c : cases) {
    try {
      install_update_archive(c.archive, executable_, "quillomark-dev");
      ADD_FAILURE() << c.why << ": installed";
    } catch (const std::runtime_error& error) {
      // Matching part of the message makes sure each archive is refused for its own reason and not
      // for another one.
      EXPECT_NE(std::string(error.what()).find(c.error_part), std::string::npos) << c.why << ": " << error.what();
    }
    // These checks follow the try block, so they also run when an archive was wrongly accepted.
    EXPECT_EQ(read_file(executable_), "old program") << c.why;
    EXPECT_EQ(read_file(folder_ / "app/binaries/taskling"), "old backend") << c.why;
    EXPECT_EQ(files(), (std::vector<std::string>{"binaries/taskling", "quillomark-dev-copy"})) << c.why;
  }
  // "../outside" seen from the app folder would land here.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "outside"));
}

}  // namespace
}  // namespace rookwise_lib::updater
