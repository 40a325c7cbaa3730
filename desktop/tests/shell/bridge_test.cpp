// The page's native operations through the real shell: every granted operation that needs no
// outside party, and refused ones.
#include "shell_session.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib::testing {
namespace {

using nlohmann::json;

// Prepares a desktop session whose browser is a recording script. The shell is started in the test
// body, after SetUp, so it finds these files in place from its first moment.
class BridgeTest : public ::testing::Test {
 protected:
  // The three files form a chain: mimeapps.list names the desktop entry, the entry's Exec line
  // names the script, and the script echoes the address it was given.
  void SetUp() override {
    // The system's default handler for web addresses records what it was given.
    write_file(session_.root() / "opened-urls.sh", "#!/bin/sh\necho \"opened-url $1\"\n", true);
    // %u in the Exec line is replaced by the address being opened, which the script then sees as
    // $1.
    write_file(session_.data_home() / "applications/qm-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + (session_.root() / "opened-urls.sh").string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    // Refers to the entry by its file name under applications, so the two names have to stay
    // equal.
    write_file(session_.config_home() / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=qm-test-browser.desktop\n"
               "x-scheme-handler/http=qm-test-browser.desktop\n");
  }
  DesktopSession session_;
  ShellInstall install_{"bridge_commands"};
};

// The page makes the calls and reports their outcomes by label; the test only compares those
// reports. Labels here therefore have to match those used by the page.
TEST_F(BridgeTest, AnswersGrantedOperationsAndRefusesTheRest) {
  ShellRun shell(session_, install_);
  const json page = shell.report("page");
  EXPECT_EQ(page["bridge"], true);
  EXPECT_EQ(page["charset"], "UTF-8");
  EXPECT_EQ(page["contentType"], "text/html");
  EXPECT_EQ(page["origin"], "quillomark-app://localhost");
  const json fetched = shell.report("fetch");
  EXPECT_EQ(fetched["missing"], 404);
  EXPECT_EQ(fetched["status"], 200);
  EXPECT_EQ(fetched["type"], "application/json");
  EXPECT_EQ(fetched["body"], (json{{"served", true}}));

  const json calls = shell.report("calls");
  // Stops the test at once if the report is not an object, as the lookups by label below would
  // make no sense.
  ASSERT_TRUE(calls.is_object()) << calls;
  const auto pid = static_cast<std::uint32_t>(shell.process().pid());
  struct Resolved {
    const char* label;
    json value;
  };
  // Calls that must succeed, with their exact answers. Null stands for operations that answer
  // without a value. "title" and "title-after" expect different texts because the page renames the
  // window between them.
  const Resolved resolved[] = {
      {"pid-1", pid},
      {"pid-2", pid},
      {"app-name", "Quillomark"},
      {"app-version", "0.1.0-sha.4990c83"},
      {"app-identifier", "com.quillomark.rookwise"},
      {"app-bundle-type", nullptr},
      {"title", "Quillomark"},
      {"scale-factor", 1.0},
      {"maximized", false},
      {"minimized", false},
      {"fullscreen", false},
      {"visible", true},
      {"resizable", true},
      {"decorated", true},
      {"theme", "light"},
      {"set-title", nullptr},
      {"title-after", "Renamed window"},
      {"set-focus", nullptr},
      {"emit", nullptr},
      {"deep-link-current", nullptr},
      {"open-web", nullptr},
  };
  for (const Resolved& r : resolved) {
    const json& result = calls[r.label];
    // The whole result is printed on a mismatch, so the error a refused call carries shows up in
    // the test output.
    EXPECT_EQ(result["ok"], true) << r.label << ": " << result;
    EXPECT_EQ(result["value"], r.value) << r.label;
  }
  EXPECT_EQ(calls["inner-size"]["value"]["width"], 1200) << calls["inner-size"];
  // Window decorations may add to the outer width, so only a lower bound is checked, while the
  // inner width is exact.
  EXPECT_EQ(calls["outer-size"]["value"]["width"].get<int>() >= 1200, true) << calls["outer-size"];
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test
  // that accepts any 2.x version.
  EXPECT_EQ(calls["framework-version"]["value"].get<std::string>().rfind("WebKitGTK 2.", 0), 0u);

  struct Rejected {
    const char* label;
    const char* error_part;
  };
  // The refusals come from different layers. The "refused-" labels fail in the access policy
  // before any handler runs; "update-check" and "close-resource" are granted commands whose
  // handlers fail. "update-install" stops at the unknown resource id, before anything is
  // downloaded or installed. "refused-case" shows that command names are case-sensitive.
  const Rejected rejected[] = {
      {"kill-sidecar", "No sidecar process found"},
      {"start-dragging", "needs a mouse button held down"},
      {"open-file", "is not allowed: only addresses matching"},
      {"open-script", "is not allowed: only addresses matching"},
      {"open-with", "open with a chosen program is not allowed"},
      {"spawn-shell", "Program /bin/sh is not allowed"},
      {"spawn-not-sidecar", "may only be started as the shipped sidecar"},
      {"execute-other", "Program binaries/other is not allowed"},
      {"stdin-unknown", "no running child process with id 1"},
      {"kill-unknown", "no running child process with id 1"},
      {"update-check", "This build has no update feed configured"},
      {"update-install", "resource 4242 does not exist"},
      {"close-resource", "resource 4242 does not exist"},
      {"refused-fs", "Command plugin:fs|read_file is not allowed in window \"main\""},
      {"refused-close", "Command plugin:window|close is not allowed"},
      {"refused-size", "Command plugin:window|set_size is not allowed"},
      {"refused-case", "Command Get_App_Pid is not allowed"},
  };
  for (const Rejected& r : rejected) {
    const json& result = calls[r.label];
    EXPECT_EQ(result["ok"], false) << r.label << ": " << result;
    // A result without an error text yields an empty string, which fails the search with a
    // readable message instead of throwing.
    EXPECT_NE(result.value("error", "").find(r.error_part), std::string::npos) << r.label << ": " << result;
  }
  // Compares the whole message, where the table above accepts it as part of a longer one.
  EXPECT_EQ(calls["kill-sidecar"]["error"], "No sidecar process found");

  EXPECT_EQ(shell.report("page-event"), (json{{"n", 1}}));
  // The web address reached the system's default handler (which writes to the shell's output).
  const auto opened = shell.process().wait_for_line([](const std::string& line) { return line.starts_with("opened-url "); });
  // Has to stop the test when no such line arrived, because the next check dereferences the
  // result.
  ASSERT_TRUE(opened);
  // The full address is compared, to show that the path and query reach the handler unchanged.
  EXPECT_EQ(opened->text, "opened-url https://example.com/opened?from=test");
}

}  // namespace
}  // namespace rookwise_lib::testing
