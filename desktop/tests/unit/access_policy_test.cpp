/*
 * Pins down what the main window's policy grants by asking it for refusals: of a command from a
 * window, of a program to start and of an address to open. An empty answer means allowed, and a
 * filled one carries the reason. Each test builds its own policy, so the tests share no state and
 * can run in any order.
 */
#include "policy/access_policy.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib {
namespace {

// Runs a table of window and command pairs through refusal. The near-misses, such as a trailing
// space or other capitals, show that names are compared exactly.
TEST(AccessPolicyTest, GrantsTheMainWindowExactlyItsCommands) {
  const auto policy = AccessPolicy::for_main_window();
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "plugin:shell|spawn", true},
      {"main", "plugin:shell|kill", true},
      {"main", "plugin:notification|request_permission", true},
      {"main", "plugin:updater|download_and_install", true},
      {"main", "plugin:process|restart", true},
      {"main", "plugin:deep-link|get_current", true},
      {"main", "plugin:window|start_dragging", true},
      {"main", "get_app_pid", true},
      {"main", "emergency_kill_sidecar", true},
      // Not granted: mutating window operations, other plug-ins, near-misses of granted names.
      {"main", "plugin:window|close", false},
      {"main", "plugin:window|set_size", false},
      {"main", "plugin:fs|read_file", false},
      {"main", "plugin:shell|spawn ", false},
      {"main", "Get_App_Pid", false},
      {"main", "", false},
      // The capability is bound to the main window only.
      {"other", "get_app_pid", false},
      {"", "plugin:shell|spawn", false},
  };
  for (const Case& c : cases) {
    const auto refusal = policy.refusal(c.window, c.command);
    // An allowed command has no refusal, hence the negation before the comparison.
    EXPECT_EQ(!refusal.has_value(), c.allowed) << c.window << " / " << c.command;
    if (refusal) {
      EXPECT_NE(refusal->find("not allowed"), std::string::npos) << *refusal;
    }
  }
}

TEST(AccessPolicyTest, StartsOnlyTheShippedSidecar) {
  const auto policy = AccessPolicy::for_main_window();
  // The one accepted combination; the loop below varies either the flag or the name.
  EXPECT_FALSE(policy.program_refusal("binaries/taskling", true));
  // "binaries/../binaries/taskling" leads to the same file yet is refused, so the text is matched
  // and not the resolved path. "binaries/taskling2" shows that a matching beginning is not enough.
  for (const auto& [program, sidecar] : std::vector<std::pair<std::string, bool>>{
           {"binaries/taskling", false}, {"/bin/sh", true}, {"sh", false}, {"taskling", true},
           {"binaries/../binaries/taskling", true}, {"binaries/taskling2", true}, {"", true}}) {
    EXPECT_TRUE(policy.program_refusal(program, sidecar)) << program << " sidecar=" << sidecar;
  }
}

TEST(AccessPolicyTest, OpensOnlyWebMailAndPhoneAddresses) {
  const auto policy = AccessPolicy::for_main_window();
  for (const char* address : {"https://example.com/path?q=1", "http://localhost:8765/docs", "mailto:someone@example.com",
                              "tel:0123", "https://ab"}) {
    EXPECT_FALSE(policy.open_refusal(address)) << address;
  }
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https://a", "ftp://example.com",
                              "HTTPS://EXAMPLE.COM", " https://example.com", "mailto:", "tel:", "smb://host/share",
                              "quillomark://auth/callback", "https://-evil", "tel:+123"}) {
    const auto refusal = policy.open_refusal(address);
    // Stops the test here when there is no refusal, because the next line reads through it.
    ASSERT_TRUE(refusal) << address;
    EXPECT_NE(refusal->find("not allowed"), std::string::npos);
  }
}

}  // namespace
}  // namespace rookwise_lib
