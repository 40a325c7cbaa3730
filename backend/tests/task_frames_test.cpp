// Frame text is exactly what the JSON library writes, however the fast path for plain text is
// taken: the client parses it, and the "done" frame's member order is part of the protocol.

#include "app/routers/task_frames.hpp"

#include <gtest/gtest.h>

namespace taskling {
namespace {

using Json = nlohmann::ordered_json;

TEST(FrameText, WritesWhatTheJsonLibraryWrites) {
  const std::vector<std::pair<std::string, Json>> cases = {
      {"plain text and base64", {{"type", "step"}, {"screenshot_b64", "iVBORw0KGgo+/="}}},
      {"quotes, backslashes and control characters",
       {{"text", "say \"hi\"\\n\ttab\x01"}, {"na\"me", "x"}}},
      {"non-ASCII stays unescaped", {{"summary", "Caf\u00e9 \u25B6 \u00B7"}}},
      {"numbers, booleans and null",
       {{"step_number", 3}, {"timestamp", 1765800000.123456}, {"big", -12345678901234LL}, {"completed", false},
        {"action", nullptr}}},
      {"nested arrays and objects in order",
       {{"type", "done"}, {"result", {{"summary", "s"}, {"outcome", "success"}}}, {"steps", Json::array({Json::object(), Json::array()})}, {"completed", true}}},
      {"empty text", {{"text", ""}}},
  };
  for (const auto& [label, frame] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(frame_text(frame), frame.dump());
  }
}

TEST(FrameText, TextCutMidLetterIsReplacedNotFatal) {
  const Json frame = {{"type", "step"}, {"url", "https://a.test/"}, {"title", std::string("ab\xE2\x96", 4)}};
  EXPECT_EQ(frame_text(frame), "{\"type\":\"step\",\"url\":\"https://a.test/\",\"title\":\"ab\xEF\xBF\xBD\"}");
}

TEST(FrameText, StepFrameHasTypeFirstThenTheRecord) {
  StepRecord step;
  step.step_number = 2;
  step.url = "";
  step.screenshot_b64 = "QUJD";
  step.timestamp = 1.5;
  EXPECT_EQ(frame_text(step_frame(step)),
            R"({"type":"step","step_number":2,"action":null,"thought":null,"url":"","screenshot_b64":"QUJD",)"
            R"("timestamp":1.5})");
}

}  // namespace
}  // namespace taskling
