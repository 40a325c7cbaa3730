/*
 * Checks how a model's text reply becomes a typed C++ value. output_type_of<T>() builds a parser
 * from the type's own from_json, and any failure on the way comes out as OutputMismatch. A small
 * model with a fixed reply then takes the full path: invoke_structured passes the output type to
 * invoke_model, which parses the text, and the typed value returns together with usage and stop
 * reason.
 */
#include "qm/browser_agent/agent/chat_model.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qm::browser_agent {
namespace {

struct Verdict {
  std::string label;
  int score = 0;

  static nlohmann::ordered_json json_schema() {
    return {{"type", "object"},
            {"properties", {{"label", {{"type", "string"}}}, {"score", {{"type", "integer"}}}}},
            {"required", {"label", "score"}}};
  }
  // Reads with the library's own conversions, so wrong types surface as its exceptions.
  static Verdict from_json(const nlohmann::ordered_json& json) {
    // Without this check an array would fail inside at() with the library's wording instead of a
    // plain statement of what was expected.
    if (!json.is_object()) throw OutputMismatch("expected an object");
    // at() throws on a missing key and get() on a wrong type, while keys that aren't asked for are
    // ignored.
    return {json.at("label").get<std::string>(), json.at("score").get<int>()};
  }
};

TEST(OutputTypeTest, ReadsMatchingJsonIntoTheType) {
  const std::any value = output_type_of<Verdict>().parse(R"({"label": "ok", "score": 3, "extra": true})");
  // The parser returns std::any, and the cast throws if it holds anything other than a Verdict.
  const auto& verdict = std::any_cast<const Verdict&>(value);
  EXPECT_EQ(verdict.label, "ok");
  EXPECT_EQ(verdict.score, 3);
}

TEST(OutputTypeTest, EveryKindOfMismatchBecomesOutputMismatchSayingWhere) {
  struct Case {
    std::string text;
    std::string message_part;
  };
  // The inputs fail at different stages: the first three aren't complete JSON, the next two parse
  // but have a wrong type or a missing key, and the last is refused by from_json itself.
  for (const Case& c : {Case{R"({"label": "ok", )", "byte"},
                        Case{"", "not valid JSON"},
                        Case{R"({"label": "hunter2)", "not valid JSON"},
                        Case{R"({"label": 1, "score": 3})", "type must be string"},
                        Case{R"({"label": "x"})", "key 'score' not found"},
                        Case{R"([{"label": "x", "score": 1}])", "expected an object"}}) {
    try {
      (void)output_type_of<Verdict>().parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const OutputMismatch& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
      // The message reaches log lines; the reply's own text may hold a typed secret.
      EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
    }
  }
}

// Answers every call with a fixed text, parsed as the adapters do.
class FixedModel : public ChatModel {
 public:
  explicit FixedModel(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::string_view provider() const override { return "fixed"; }
  [[nodiscard]] std::string_view model() const override { return "fixed-1"; }

 protected:
  net::awaitable<ChatReply> invoke_model(std::vector<ChatMessage>, const OutputType* output_type) override {
    ChatReply reply{.text = text_, .usage = Usage{1, 2, 3}, .stop_reason = "end_turn"};
    // output_type is null when the caller wants plain text, and the reply then carries no value.
    if (output_type) reply.value = output_type->parse(text_);
    co_return reply;
  }

 private:
  std::string text_;
};

// The result leaves through a reference, so the model and the reply must both outlive the run of
// the context.
net::awaitable<void> ask(ChatModel& model, std::optional<StructuredReply<Verdict>>& reply) {
  std::vector<ChatMessage> messages = {UserMessage{"rate this"}};
  reply = co_await model.invoke_structured<Verdict>(std::move(messages));
}

TEST(ChatModelTest, StructuredInvokeHandsBackTheTypedValueWithUsageAndStopReason) {
  FixedModel model(R"({"label": "fine", "score": 9})");
  EXPECT_EQ(model.name(), "fixed-1");
  EXPECT_EQ(model.model_name(), "fixed-1");

  net::asio::io_context context;
  std::optional<StructuredReply<Verdict>> reply;
  // Rethrowing from the handler lets an error come out of context.run() and fail the test instead
  // of being lost.
  net::asio::co_spawn(context, ask(model, reply), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  context.run();

  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->value.label, "fine");
  EXPECT_EQ(reply->value.score, 9);
  ASSERT_TRUE(reply->usage.has_value());
  EXPECT_EQ(reply->usage->total_tokens, 3);
  EXPECT_EQ(reply->stop_reason, "end_turn");
}

}  // namespace
}  // namespace qm::browser_agent
