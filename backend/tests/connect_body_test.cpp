/*
 * Checks how the body of a connect request is read. parse_connect_body returns a variant that
 * holds either the parsed profile and mode or an error with a description, and the two tests cover
 * one alternative each.
 */
#include "app/routers/connect_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace taskling {
namespace {

TEST(ConnectBody, AcceptedBodies) {
  struct Case {
    std::string label;
    std::string body;
    std::optional<std::string> profile;
    ConnectMode mode;
  };
  // A missing body, null and {} all mean the automatic mode without a profile. An empty profile is
  // not the same as none: it arrives as "" and not as nullopt.
  const std::vector<Case> cases = {
      {"no body", "", std::nullopt, ConnectMode::automatic},
      {"JSON null", "null", std::nullopt, ConnectMode::automatic},
      {"an empty object", "{}", std::nullopt, ConnectMode::automatic},
      {"both keys", R"({"profile":"Profile 1","mode":"relaunch"})", "Profile 1", ConnectMode::relaunch},
      {"a null profile", R"({"profile":null,"mode":"attach"})", std::nullopt, ConnectMode::attach},
      {"an empty profile is kept as given", R"({"profile":""})", "", ConnectMode::automatic},
      {"other keys are ignored", R"({"mode":"auto","force":true})", std::nullopt, ConnectMode::automatic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parsed = parse_connect_body(c.body);
    // The streamed part is evaluated only when the assertion fails, so std::get does not throw for
    // a body that was parsed.
    ASSERT_TRUE(std::holds_alternative<ConnectBody>(parsed)) << std::get<ConnectBodyError>(parsed).description;
    EXPECT_EQ(std::get<ConnectBody>(parsed).profile, c.profile);
    EXPECT_EQ(std::get<ConnectBody>(parsed).mode, c.mode);
  }
}

TEST(ConnectBody, RefusedBodiesSayWhatIsWrong) {
  struct Case {
    std::string label;
    std::string body;
    std::string named;  // text the description must contain
  };
  // A null mode is refused although a null profile is accepted. The first row expects the
  // offending value in the message; the other mode and profile rows expect the name of the key.
  const std::vector<Case> cases = {
      {"a mode in other letter case", R"({"mode":"Relaunch"})", "\"Relaunch\""},
      {"an unknown mode", R"({"mode":"reuse"})", "\"mode\""},
      {"a null mode", R"({"mode":null})", "\"mode\""},
      {"a mode that is not text", R"({"mode":1})", "\"mode\""},
      {"a profile that is a number", R"({"profile":5})", "\"profile\""},
      {"a profile that is a list", R"({"profile":["Default"]})", "\"profile\""},
      {"a list", R"(["auto"])", "JSON object"},
      {"text", R"("auto")", "JSON object"},
      {"not JSON", "profile=Default", "not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto parsed = parse_connect_body(c.body);
    ASSERT_TRUE(std::holds_alternative<ConnectBodyError>(parsed));
    EXPECT_NE(std::get<ConnectBodyError>(parsed).description.find(c.named), std::string::npos)
        << std::get<ConnectBodyError>(parsed).description;
  }
}

}  // namespace
}  // namespace taskling
