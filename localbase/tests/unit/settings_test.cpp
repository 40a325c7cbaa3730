/*
 * Checks how the settings file is created, completed and refused. load_or_create_settings takes a
 * data folder, reads the file in it if there is one, generates what is lacking and writes the
 * result back, so a second load finds the same secrets. Each test works in temporary folders of
 * its own.
 */
#include "settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "qm/jwt.hpp"
#include "qm/testing/temp_dir.hpp"

namespace {

using localbase::load_or_create_settings;
using nlohmann::json;

// A file that cannot be opened leaves the text empty, and json::parse then throws, which fails the
// calling test.
json read_json(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// Gives the reason in place of the role when the key is refused, so a failed comparison shows why.
// The key is checked against the real clock, so it must be valid at the time of the run.
std::string role_of(const std::string& key, const std::string& secret) {
  const auto verified = qm::jwt::verify_hs256(key, secret, std::chrono::system_clock::now());
  return verified.ok() ? verified.claims.value("role", "") : "refused: " + verified.reason;
}

TEST(Settings, FirstStartMakesPrivateFreshSecretsAndKeepsThem) {
  qm::testing::TempDir folder;
  // This subfolder does not exist yet, so the first load has to create it along with the file.
  const auto data = folder.path() / "data";
  const auto first = load_or_create_settings(data);
  EXPECT_GE(first.jwt_secret.size(), 32U);
  EXPECT_EQ(role_of(first.anon_key, first.jwt_secret), "anon");
  EXPECT_EQ(role_of(first.service_role_key, first.jwt_secret), "service_role");
  EXPECT_EQ(first.redirect_urls, std::vector<std::string>{"quillomark://auth/callback"});

  struct stat info {};
  ASSERT_EQ(::stat(localbase::settings_path(data).c_str(), &info), 0);
  // The mask removes the file type bits. What remains must be exactly read and write for the
  // owner, with nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600U) << "the file holds the secret";

  const auto again = load_or_create_settings(data);
  EXPECT_EQ(again.jwt_secret, first.jwt_secret);
  EXPECT_EQ(again.anon_key, first.anon_key);

  const auto other = load_or_create_settings(folder.path() / "other");
  EXPECT_NE(other.jwt_secret, first.jwt_secret) << "every data folder gets its own secret";
}

TEST(Settings, FillsInWhatAPartialFileLeavesOut) {
  qm::testing::TempDir folder;
  // Port 0 and false are given values and must not be mistaken for missing ones. The given
  // redirect list replaces the default instead of being added to it.
  folder.write("localbase.json", R"({"port": 0, "email_confirmation": false, "redirect_urls": ["http://x/cb"]})");
  const auto settings = load_or_create_settings(folder.path());
  EXPECT_EQ(settings.port, 0);
  EXPECT_FALSE(settings.email_confirmation);
  EXPECT_EQ(settings.redirect_urls, std::vector<std::string>{"http://x/cb"});
  EXPECT_EQ(settings.jwt_expiry, 3600);
  const json written = read_json(localbase::settings_path(folder.path()));
  EXPECT_EQ(written["port"], 0) << "given values are kept";
  EXPECT_EQ(written["jwt_secret"], settings.jwt_secret) << "generated values are written back";
}

TEST(Settings, RefusesFilesItCannotTrust) {
  // Both secrets in the mismatch case are 40 characters long, which passes the length check and
  // leaves the foreign signature as the only fault.
  const std::string other_secret_key = qm::jwt::sign_hs256({{"role", "anon"}}, std::string(40, 'o'));
  struct Case {
    const char* name;
    std::string content;
    const char* named_in_message;
  };
  // The message must name the setting or the fault, since a bare refusal would not tell the user
  // what to correct in the file.
  const Case cases[] = {
      {"not JSON", "{port: 1", "not valid settings"},
      {"not an object", "[1]", "one JSON object"},
      {"port of the wrong kind", R"({"port": "many"})", "\"port\""},
      {"port out of range", R"({"port": 70000})", "\"port\""},
      {"short secret", R"({"jwt_secret": "short"})", "at least 32"},
      {"key signed by another secret",
       R"({"jwt_secret": ")" + std::string(40, 's') + R"(", "anon_key": ")" + other_secret_key + "\"}", "\"anon_key\""},
      {"negative lifetime", R"({"jwt_expiry": -5})", "\"jwt_expiry\""},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the file of one case from reaching the next.
    qm::testing::TempDir folder;
    folder.write("localbase.json", c.content);
    try {
      (void)load_or_create_settings(folder.path());
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.named_in_message), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

}  // namespace
