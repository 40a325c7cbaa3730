/*
 * Checks the .env reader at two levels. parse_dotenv gets text directly and is judged by the
 * entries it returns and the line numbers it lists as malformed. load_dotenv gets a path inside a
 * temporary folder and is judged by its effect on the process environment and by the captured log.
 * Because the environment outlives a single test, the loading tests share a fixture that unsets
 * their variables afterwards.
 */
#include "app/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "log_capture.hpp"
#include "qm/testing/temp_dir.hpp"

namespace taskling {
namespace {

struct LineCase {
  std::string line;
  std::optional<std::pair<std::string, std::string>> expected;  // nothing: not an entry
};

TEST(DotenvTest, ParsesEachLine) {
  // A # opens a comment in an unquoted value only after a blank: "value # comment" gives "value",
  // but "pass#word" stays whole. Backslash escapes are decoded in double quotes and kept as
  // written in single quotes. The NUL case passes its length, 13, because a plain literal would
  // end at the NUL and read as the valid entry "NAME=nul".
  const std::vector<LineCase> cases = {
      {"NAME=value", {{"NAME", "value"}}},
      {"  NAME = value  ", {{"NAME", "value"}}},
      {"export NAME=value", {{"NAME", "value"}}},
      {"NAME=", {{"NAME", ""}}},
      {"NAME=a=b", {{"NAME", "a=b"}}},
      {"NAME=\"quoted value\"", {{"NAME", "quoted value"}}},
      {"NAME='single quoted'", {{"NAME", "single quoted"}}},
      {"NAME='keeps \\n and \"'", {{"NAME", "keeps \\n and \""}}},
      {"NAME=\"line\\nbreak \\\"q\\\" back\\\\slash\"", {{"NAME", "line\nbreak \"q\" back\\slash"}}},
      {"NAME=\"has # hash\" # comment", {{"NAME", "has # hash"}}},
      {"NAME=value # comment", {{"NAME", "value"}}},
      {"NAME=pass#word", {{"NAME", "pass#word"}}},
      {"NAME=value\r", {{"NAME", "value"}}},
      {"_lower_9=x", {{"_lower_9", "x"}}},
      {"NAME=\"unterminated", std::nullopt},
      {"NAME=\"closed\" trailing", std::nullopt},
      {"no equals sign", std::nullopt},
      {"=value", std::nullopt},
      {"9NAME=value", std::nullopt},
      {"NA-ME=value", std::nullopt},
      {std::string("NAME=nul\0byte", 13), std::nullopt},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const DotenvContent content = parse_dotenv(c.line);
    if (c.expected) {
      ASSERT_EQ(content.entries.size(), 1U);
      EXPECT_EQ(content.entries[0].name, c.expected->first);
      EXPECT_EQ(content.entries[0].value, c.expected->second);
      EXPECT_TRUE(content.malformed_lines.empty());
    } else {
      EXPECT_TRUE(content.entries.empty());
      EXPECT_EQ(content.malformed_lines, std::vector<int>{1});
    }
  }
}

TEST(DotenvTest, SkipsBlankAndCommentLinesAndNumbersMalformedOnes) {
  // Blank and comment lines yield neither an entry nor a malformed number, yet they still count:
  // "broken" is reported as 6 after two comments, two blank lines and A=1.
  const DotenvContent content = parse_dotenv("# settings\n\n   \nA=1\r\n  # indented comment\nbroken\nB=2");
  ASSERT_EQ(content.entries.size(), 2U);
  EXPECT_EQ(content.entries[0].name, "A");
  EXPECT_EQ(content.entries[1].value, "2");
  EXPECT_EQ(content.malformed_lines, std::vector<int>{6});
}

// load_dotenv changes this process's environment; each case uses names of its own.
class DotenvLoadTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test early, so no variable leaks into the next one.
  void TearDown() override {
    for (const char* name : {"QM_DOTENV_KEPT", "QM_DOTENV_NEW", "QM_DOTENV_TWICE", "QM_DOTENV_SECRET"}) {
      ::unsetenv(name);
    }
  }
  qm::testing::TempDir dir_;
};

TEST_F(DotenvLoadTest, NeverReplacesTheEnvironmentAndTheLastLineWins) {
  ::setenv("QM_DOTENV_KEPT", "from-launcher", 1);
  const auto file = dir_.write(".env", "QM_DOTENV_KEPT=from-file\nQM_DOTENV_NEW=new\nQM_DOTENV_TWICE=first\n"
                                       "QM_DOTENV_TWICE=second\n");
  load_dotenv(file);
  EXPECT_STREQ(std::getenv("QM_DOTENV_KEPT"), "from-launcher");
  EXPECT_STREQ(std::getenv("QM_DOTENV_NEW"), "new");
  EXPECT_STREQ(std::getenv("QM_DOTENV_TWICE"), "second");
}

TEST_F(DotenvLoadTest, MissingFileIsSilent) {
  testing::LogCapture log;
  // The reference is taken before the load and read after it, so it shows what the load logged.
  const auto& lines = log.lines();
  load_dotenv(dir_.path() / "absent.env");
  EXPECT_TRUE(lines.empty());
}

TEST_F(DotenvLoadTest, MalformedLinesAreReportedWithoutTheirText) {
  testing::LogCapture log;
  const auto& lines = log.lines();
  load_dotenv(dir_.write(".env", "QM_DOTENV_SECRET=\"hunter2\nQM_DOTENV_NEW=ok\n"));
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("line 1"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("hunter2"), std::string::npos) << lines[0];
  EXPECT_EQ(std::getenv("QM_DOTENV_SECRET"), nullptr);
  EXPECT_STREQ(std::getenv("QM_DOTENV_NEW"), "ok");
}

TEST_F(DotenvLoadTest, AFolderInPlaceOfTheFileIsReported) {
  testing::LogCapture log;
  const auto& lines = log.lines();
  // Unlike a missing file, a path that exists but cannot be read as a file must leave a warning.
  load_dotenv(dir_.make_dir(".env"));
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("WARNING: Cannot read"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace taskling
