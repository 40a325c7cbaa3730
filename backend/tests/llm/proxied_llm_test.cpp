#include "app/llm/proxied_llm.hpp"

#include <gtest/gtest.h>

#include "fake_services_fixture.hpp"

namespace taskling {
namespace {

namespace agent = qm::browser_agent;
using nlohmann::json;
using qm::fakes::Reply;

struct Answer {
  std::string text;
  int count = 0;

  static nlohmann::ordered_json json_schema() {
    return {{"type", "object"},
            {"properties", {{"text", {{"type", "string"}}}, {"count", {{"type", "integer"}}}}},
            {"required", {"text", "count"}}};
  }
  static Answer from_json(const nlohmann::ordered_json& value) {
    if (!value.is_object()) throw agent::OutputMismatch("expected an object");
    return {value.at("text").get<std::string>(), value.at("count").get<int>()};
  }
};

json completion(json content, json extra = json::object()) {
  json answer = {{"choices", {{{"message", {{"role", "assistant"}, {"content", std::move(content)}}},
                               {"finish_reason", "stop"}}}}};
  answer.update(extra);
  return answer;
}

class ProxiedLLMTest : public testing::FakeServicesTest {
 protected:
  agent::ChatReply invoke(ProxiedLLM& model, std::vector<agent::ChatMessage> messages,
                          const agent::OutputType* output_type = nullptr) {
    return run(model.invoke(std::move(messages), output_type));
  }
};

TEST_F(ProxiedLLMTest, SendsModelMessagesAndTokenLimitOnlyAndNoCredentialOfAnyKind) {
  environment_.set("ANTHROPIC_API_KEY", "sk-ant-secret-key");
  environment_.set("TAVILY_API_KEY", "tvly-secret-key");
  fakes_.script("proxy", Reply::json(completion("hello")));
  ProxiedLLM model(fakes_.base_url());
  EXPECT_EQ(model.provider(), "anthropic-proxy");
  EXPECT_EQ(model.name(), "claude-sonnet-4-6");

  const agent::ChatReply reply = invoke(
      model, {agent::SystemMessage{"be brief"},
              agent::UserMessage{std::vector<agent::ContentPart>{
                  agent::TextPart{"look"}, agent::ImagePart{"data:image/png;base64,iVBOR", "high"},
                  agent::ImagePart{"https://img.example/cat.jpg"}}},
              agent::AssistantMessage{"seen"}, agent::UserMessage{"and now?"}});
  EXPECT_EQ(reply.text, "hello");

  const auto sent = fakes_.requests("proxy");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/chat/completions");
  const json expected = {
      {"model", "claude-sonnet-4-6"},
      {"messages",
       {{{"role", "system"}, {"content", "be brief"}},
        {{"role", "user"},
         {"content",
          {{{"type", "text"}, {"text", "look"}},
           {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,iVBOR"}, {"detail", "high"}}}},
           {{"type", "image_url"}, {"image_url", {{"url", "https://img.example/cat.jpg"}, {"detail", "auto"}}}}}}},
        {{"role", "assistant"}, {"content", "seen"}},
        {{"role", "user"}, {"content", "and now?"}}}},
      {"max_tokens", 4096}};
  EXPECT_EQ(sent[0].json(), expected);

  for (const auto& [name, value] : sent[0].headers) {
    EXPECT_FALSE(qm::net::iequals(name, "authorization")) << name;
    EXPECT_FALSE(qm::net::iequals(name, "x-api-key")) << name;
    EXPECT_EQ(value.find("secret"), std::string::npos) << name;
  }
  EXPECT_EQ(sent[0].body.find("secret"), std::string::npos);
  EXPECT_EQ(sent[0].query, "");
}

TEST_F(ProxiedLLMTest, TrailingSlashesOfTheBaseAddressNeverChangeTheRequestPath) {
  for (const std::string suffix : {"", "/", "///"}) {
    fakes_.script("proxy", Reply::json(completion("ok")));
    ProxiedLLM model(fakes_.base_url() + suffix);
    (void)invoke(model, {agent::UserMessage{"hi"}});
  }
  const auto sent = fakes_.requests("proxy");
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& request : sent) EXPECT_EQ(request.path, "/v1/chat/completions");
}

TEST_F(ProxiedLLMTest, SchemaInstructionEndsTheLeadingSystemMessageOrBecomesOne) {
  const std::string instruction = "\n<json_schema>\n" + Answer::json_schema().dump(2) +
                                  "\n</json_schema>\nRespond ONLY with valid JSON matching the schema above.";
  const auto& output = agent::output_type_of<Answer>();
  struct Case {
    const char* name;
    std::vector<agent::ChatMessage> messages;
    json expected_messages;
  };
  const Case cases[] = {
      {"system first",
       {agent::SystemMessage{"rules"}, agent::UserMessage{"q"}},
       {{{"role", "system"}, {"content", "rules" + instruction}}, {{"role", "user"}, {"content", "q"}}}},
      {"user first",
       {agent::UserMessage{"q"}, agent::SystemMessage{"late rules"}},
       {{{"role", "system"}, {"content", instruction}},
        {{"role", "user"}, {"content", "q"}},
        {{"role", "system"}, {"content", "late rules"}}}},
  };
  for (const Case& c : cases) {
    fakes_.reset();
    fakes_.script("proxy", Reply::json(completion(R"({"text": "t", "count": 2})")));
    ProxiedLLM model(fakes_.base_url());
    (void)invoke(model, c.messages, &output);
    const auto sent = fakes_.requests("proxy");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].json()["messages"], c.expected_messages) << c.name;
  }
}

TEST_F(ProxiedLLMTest, StructuredRepliesAreExtractedFromFencesAndProseThenRead) {
  fakes_.script("proxy", Reply::json(completion("Sure!\n```json\n{\"text\": \"a}b\", \"count\": 7}\n```\nAnything else?")));
  ProxiedLLM model(fakes_.base_url());
  std::vector<agent::ChatMessage> messages = {agent::UserMessage{"q"}};
  const auto reply = run(model.invoke_structured<Answer>(std::move(messages)));
  EXPECT_EQ(reply.value.text, "a}b");
  EXPECT_EQ(reply.value.count, 7);
}

TEST_F(ProxiedLLMTest, UsageAndStopReasonAreMappedFromTheAnswer) {
  struct Case {
    const char* name;
    json extra;
    std::optional<agent::Usage> usage;
  };
  const Case cases[] = {
      {"full usage",
       {{"usage", {{"prompt_tokens", 11}, {"completion_tokens", 5}, {"total_tokens", 16}}}},
       agent::Usage{11, 5, 16}},
      {"total missing counts 0", {{"usage", {{"prompt_tokens", 11}, {"completion_tokens", 5}}}}, agent::Usage{11, 5, 0}},
      {"empty usage is none", {{"usage", json::object()}}, std::nullopt},
      {"no usage is none", json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    fakes_.script("proxy", Reply::json(completion("x", c.extra)));
    ProxiedLLM model(fakes_.base_url());
    const agent::ChatReply reply = invoke(model, {agent::UserMessage{"q"}});
    EXPECT_EQ(reply.stop_reason, "stop") << c.name;
    ASSERT_EQ(reply.usage.has_value(), c.usage.has_value()) << c.name;
    if (c.usage) {
      EXPECT_EQ(reply.usage->prompt_tokens, c.usage->prompt_tokens) << c.name;
      EXPECT_EQ(reply.usage->completion_tokens, c.usage->completion_tokens) << c.name;
      EXPECT_EQ(reply.usage->total_tokens, c.usage->total_tokens) << c.name;
    }
  }
}

TEST_F(ProxiedLLMTest, NullContentReadsAsEmptyTextWithoutAStopReason) {
  fakes_.script("proxy", Reply::json({{"choices", {{{"message", {{"content", nullptr}}}, {"finish_reason", nullptr}}}}}));
  ProxiedLLM model(fakes_.base_url());
  const agent::ChatReply reply = invoke(model, {agent::UserMessage{"q"}});
  EXPECT_EQ(reply.text, "");
  EXPECT_FALSE(reply.stop_reason.has_value());
}

TEST_F(ProxiedLLMTest, FailedCallsFailTheInvokeWithAReadableReason) {
  struct Case {
    const char* name;
    Reply reply;
    bool structured;
    std::string message_part;
  };
  const Case cases[] = {
      {"status outside 2xx", Reply::json({{"error", "overloaded"}}, 529), false, "status 529"},
      {"no choices", Reply::json({{"id", "x"}}), false, "no choices"},
      {"not JSON", {.body = "<html>bad gateway</html>"}, false, "other than JSON"},
      {"structured reply without JSON", Reply::json(completion("I cannot do that.")), true, "not valid JSON"},
      {"unclosed object", Reply::json(completion(R"({"text": "t", "count": 1)")), true, "not valid JSON"},
      {"object of the wrong shape", Reply::json(completion(R"({"text": 5, "count": 1})")), true, "type must be string"},
  };
  for (const Case& c : cases) {
    fakes_.script("proxy", c.reply);
    ProxiedLLM model(fakes_.base_url());
    try {
      (void)invoke(model, {agent::UserMessage{"q"}}, c.structured ? &agent::output_type_of<Answer>() : nullptr);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const std::exception& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

TEST_F(ProxiedLLMTest, AReplyPastTheTimeLimitFailsTheCall) {
  fakes_.script("proxy", {.status = 200, .body = completion("late").dump(), .delay = std::chrono::seconds(5)});
  ProxiedLLM model(fakes_.base_url(), "claude-sonnet-4-6", 4096, std::chrono::milliseconds(200));
  EXPECT_THROW((void)invoke(model, {agent::UserMessage{"q"}}), qm::net::HttpError);
}

}  // namespace
}  // namespace taskling
