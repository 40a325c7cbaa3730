/*
 * Checks the text that passes between the page and the program in both directions. Incoming
 * messages go through parse_bridge_message, which compares the key and yields kind, command and
 * arguments or throws. Outgoing ones come from reply_text as JSON and from event_script as a line
 * of JavaScript with JSON inside.
 */
#include "bridge/bridge_protocol.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib {
namespace {

// The messages below spell this key out in their text, so a change here has to be made there too.
constexpr const char* kKey = "k3y";

TEST(BridgeProtocolTest, ParsesReadyAndInvokeMessages) {
  const auto ready = parse_bridge_message(R"({"key":"k3y","kind":"ready"})", kKey);
  EXPECT_EQ(ready.kind, BridgeMessage::Kind::ready);

  const auto call = parse_bridge_message(R"({"key":"k3y","kind":"invoke","command":"get_app_pid","args":{"a":1}})", kKey);
  EXPECT_EQ(call.kind, BridgeMessage::Kind::invoke);
  EXPECT_EQ(call.command, "get_app_pid");
  EXPECT_EQ(call.args, (nlohmann::json{{"a", 1}}));

  // Missing or null arguments become an empty object, so handlers can always look names up.
  EXPECT_EQ(parse_bridge_message(R"({"key":"k3y","kind":"invoke","command":"x"})", kKey).args, nlohmann::json::object());
  EXPECT_EQ(parse_bridge_message(R"({"key":"k3y","kind":"invoke","command":"x","args":null})", kKey).args,
            nlohmann::json::object());
}

TEST(BridgeProtocolTest, RefusesMalformedOrForeignMessages) {
  struct Case {
    const char* text;
    const char* error_part;
  };
  // The cases go one check deeper at a time: JSON, object, key, kind, command, arguments. A
  // missing key and a wrong one give the same error. Each fragment is enough to tell which check
  // refused the message without fixing its full wording.
  const Case cases[] = {
      {"not json", "not JSON"},
      {R"(["key"])", "must be a JSON object"},
      {R"({"kind":"ready"})", "does not come from the app's bridge"},
      {R"({"key":"other","kind":"ready"})", "does not come from the app's bridge"},
      {R"({"key":"k3y"})", "no \"kind\""},
      {R"({"key":"k3y","kind":"listen"})", "unknown kind"},
      {R"({"key":"k3y","kind":"invoke"})", "needs a command name"},
      {R"({"key":"k3y","kind":"invoke","command":""})", "needs a command name"},
      {R"({"key":"k3y","kind":"invoke","command":"x","args":[1]})", "must be an object"},
  };
  for (const Case& c : cases) {
    try {
      (void)parse_bridge_message(c.text, kKey);
      // Reached when the parser did not throw. It records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.error_part), std::string::npos) << c.text << " -> " << error.what();
    }
  }
}

TEST(BridgeProtocolTest, WritesRepliesAndEvents) {
  // Parsing the reply again makes the comparison independent of spacing and member order.
  EXPECT_EQ(nlohmann::json::parse(reply_text({true, 42})), (nlohmann::json{{"ok", true}, {"value", 42}}));
  EXPECT_EQ(nlohmann::json::parse(reply_text({false, "No sidecar process found"})),
            (nlohmann::json{{"ok", false}, {"error", "No sidecar process found"}}));
  // The page runs this text as it stands, so the whole script is compared. The braces around the
  // address make a one-element array, as the payload shows.
  EXPECT_EQ(event_script("deep-link://new-url", {"quillomark://a"}),
            R"(window.__QUILLOMARK__.__emit({"event":"deep-link://new-url","payload":["quillomark://a"]});)");
}

TEST(BridgeProtocolTest, RepairsOutputThatIsNotUtf8) {
  // A child's raw output may be any bytes; the page still gets valid JSON.
  const std::string script = event_script("__channel:1", {{"event", "Stdout"}, {"payload", std::string("ok\xff\xfe")}});
  const std::string prefix = "window.__QUILLOMARK__.__emit(";
  // Cuts off the call in front and the two characters ");" at the end, which leaves the bare JSON
  // object.
  const auto json = nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  // Each bad byte becomes a replacement character of its own, three bytes long, so the four input
  // bytes turn into 2 + 3 + 3 = 8.
  EXPECT_EQ(json["payload"]["payload"], "ok\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace rookwise_lib
