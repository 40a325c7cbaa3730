// Self-update through the real shell against a local release feed: a correctly signed archive is
// installed and a restart runs it; one signed with another key changes nothing.
#include "archive_builder.hpp"
#include "shell_session.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace rookwise_lib::testing {
namespace {

using nlohmann::json;

// The "new version": a program that records how it was started, so the test sees it ran.
constexpr const char* kNewVersion = "#!/bin/sh\nprintf 'new version ran with [%s]\\n' \"$*\" > \"$QM_TEST_MARKER\"\n";

// Holds two key pairs, a release folder and a server for it. The shell is told to trust the
// "release" key only, so the key a test passes to publish() decides whether the update is
// acceptable. The server is declared after the folder it serves and so ends before that folder is
// destroyed.
class UpdaterTest : public ::testing::Test {
 protected:
  // The archive's two entries have the same relative paths as the installed program and backend,
  // so an update replaces both. The archive is the same in each test; only its signature and the
  // feed differ.
  void SetUp() override {
    make_key("release");
    make_key("other");
    write_file(feed_folder_ / "update.tar.gz",
               std::string([] {
                 const auto bytes = tar_gz({{"quillomark-dev", kNewVersion}, {"binaries/taskling", "#!/bin/sh\necho new backend\n"}});
                 return std::string(bytes.begin(), bytes.end());
               }()));
    server_ = std::make_unique<TestProcess>(QM_HTTP_SERVER, std::vector<std::string>{feed_folder_.path().string()},
                                            std::map<std::string, std::string>{});
    const auto port = server_->wait_for_line([](const std::string& line) { return line.starts_with("port "); });
    ASSERT_TRUE(port);
    base_url_ = "http://127.0.0.1:" + port->text.substr(5);
  }

  // -W makes a key without a password, so neither this call nor the later signing stops to ask for
  // one.
  void make_key(const std::string& name) {
    const auto result = run_program("/usr/bin/minisign", {"-G", "-W", "-p", (keys_ / (name + ".pub")).string(), "-s",
                                                          (keys_ / (name + ".key")).string()});
    ASSERT_EQ(result.exit_code, 0) << result.output;
  }

  // Signs first, because the feed carries the signature in its text. minisign writes it beside the
  // archive with .minisig added, and the whole file goes into the feed as base64.
  void publish(const std::string& version, const std::string& signing_key) {
    const auto signed_archive = run_program("/usr/bin/minisign", {"-S", "-s", (keys_ / (signing_key + ".key")).string(), "-m",
                                                                  (feed_folder_ / "update.tar.gz").string()});
    ASSERT_EQ(signed_archive.exit_code, 0) << signed_archive.output;
    const json feed = {{"version", version},
                       {"notes", "Faster runs"},
                       {"pub_date", "2026-12-01T10:00:00Z"},
                       {"platforms",
                        {{"linux-x86_64",
                          {{"url", base_url_ + "/update.tar.gz"},
                           {"signature", base64(read_file(feed_folder_ / "update.tar.gz.minisig"))}}}}}};
    write_file(feed_folder_ / "latest.json", feed.dump());
  }

  // The public key is that of "release" whichever key signed the archive. The marker path is
  // passed through the shell's environment to the new version, which writes its line there.
  std::map<std::string, std::string> updater_environment() {
    return {{"QUILLOMARK_TEST_UPDATE_ENDPOINT", base_url_ + "/latest.json"},
            {"QUILLOMARK_TEST_UPDATE_PUBKEY", base64(read_file(keys_ / "release.pub"))},
            {"QM_TEST_MARKER", (keys_ / "marker").string()}};
  }

  // The shell installed with an old backend beside it.
  static std::unique_ptr<ShellInstall> install(const std::string& scenario) {
    auto installed = std::make_unique<ShellInstall>(scenario);
    // Differs from the backend in the archive, so a test can tell from the file's content whether
    // the update was applied.
    installed->add_sidecar("#!/bin/sh\necho old backend\n");
    return installed;
  }

  DesktopSession session_;
  TempFolder keys_;
  TempFolder feed_folder_;
  std::unique_ptr<TestProcess> server_;
  std::string base_url_;
};

// Goes through check, download, install and restart, comparing what the page is told with the feed
// and then with the files on disk.
TEST_F(UpdaterTest, InstallsASignedUpdateAndARestartRunsIt) {
  publish("0.2.0", "release");
  const auto app = install("updater_steps");
  ShellRun shell(session_, *app, {}, updater_environment());
  const json check = shell.report("check");
  ASSERT_EQ(check["ok"], true) << check;
  EXPECT_EQ(check["value"]["currentVersion"], "0.1.0-sha.4990c83");
  EXPECT_EQ(check["value"]["version"], "0.2.0");
  EXPECT_EQ(check["value"]["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(check["value"]["body"], "Faster runs");
  EXPECT_EQ(check["value"]["rawJson"]["platforms"]["linux-x86_64"]["url"], base_url_ + "/update.tar.gz");

  const json installed = shell.report("installed");
  ASSERT_EQ(installed["result"], (json{{"ok", true}, {"value", nullptr}})) << installed;
  const json& events = installed["events"];
  // The least a download can report is Started, one Progress and Finished. Stopping here also
  // protects the front() and back() calls below from an empty list.
  ASSERT_GE(events.size(), 3u) << events;
  const auto archive_size = std::filesystem::file_size(feed_folder_ / "update.tar.gz");
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", archive_size}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  std::uint64_t downloaded = 0;
  // Skips the first and last events: with 5 events it visits 1 to 3. The chunk lengths must add up
  // to the whole archive, however it was divided.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    downloaded += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(downloaded, archive_size);
  EXPECT_EQ(shell.report("closed"), (json{{"ok", true}, {"value", nullptr}}));

  // The page restarts the shell: the same process continues as the installed program.
  const auto exit = shell.process().wait_for_exit();
  ASSERT_TRUE(exit);
  // This is the exit status of the new version's script, since the process had become that program
  // by then.
  EXPECT_EQ(exit->code, 0);
  // Read after the exit, so the line is complete. The empty brackets show that the restart passed
  // no arguments.
  EXPECT_EQ(read_file(keys_ / "marker"), "new version ran with []\n");
  EXPECT_EQ(read_file(app->folder() / "binaries/taskling"), "#!/bin/sh\necho new backend\n");
}

// The signature fits the archive but comes from a key the shell does not trust. The check still
// succeeds; the refusal comes at installation.
TEST_F(UpdaterTest, RefusesAnArchiveSignedWithAnotherKeyAndChangesNothing) {
  publish("0.2.0", "other");
  const auto app = install("updater");
  // Read before the shell starts, to compare with the program after the refused update.
  const std::string program_before = read_file(app->executable());
  ShellRun shell(session_, *app, {}, updater_environment());
  ASSERT_EQ(shell.report("check")["ok"], true);
  const json installed = shell.report("installed");
  EXPECT_EQ(installed["result"]["ok"], false) << installed;
  EXPECT_EQ(installed["result"]["error"], "the update was signed with a different key than this build trusts");
  EXPECT_EQ(read_file(app->executable()), program_before);
  EXPECT_EQ(read_file(app->folder() / "binaries/taskling"), "#!/bin/sh\necho old backend\n");
  std::vector<std::string> files;
  // Lists folders as well as files, so a temporary or backup file left by the attempt would show
  // up. The order of iteration is unspecified, hence the sort.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app->folder())) {
    files.push_back(std::filesystem::relative(entry.path(), app->folder()).string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"binaries", "binaries/taskling", "quillomark-dev"}));
  // The new version writes this file when it runs, so its absence shows that it did not.
  EXPECT_FALSE(std::filesystem::exists(keys_ / "marker"));
}

// Each round uses a new install and shell, so the page makes its check against the feed as it
// stands in that round.
TEST_F(UpdaterTest, FindsNothingWhenTheFeedSaysNoContentOrOffersNoNewerVersion) {
  for (const bool no_content : {true, false}) {
    if (no_content) {
      // Makes the server answer the feed request with 204. No feed has been published in this
      // round.
      write_file(feed_folder_ / "latest.json.status", "204");
    } else {
      // Must go before the second round, or the published feed would still be answered with 204.
      std::filesystem::remove(feed_folder_ / "latest.json.status");
      // The same version as the shell reports for itself, so it is a valid feed without a newer
      // release.
      publish("0.1.0-sha.4990c83", "release");
    }
    const auto app = install("updater");
    ShellRun shell(session_, *app, {}, updater_environment());
    // In both cases the check succeeds with null: having no update is not an error.
    EXPECT_EQ(shell.report("check"), (json{{"ok", true}, {"value", nullptr}})) << (no_content ? "204" : "same version");
  }
}

}  // namespace
}  // namespace rookwise_lib::testing
