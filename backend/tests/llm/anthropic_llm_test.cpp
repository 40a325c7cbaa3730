#include "app/llm/anthropic_llm.hpp"

#include <gtest/gtest.h>

#include "app/llm/factory.hpp"
#include "app/services/task_error.hpp"
#include "fake_services_fixture.hpp"

namespace taskling {
namespace {

namespace agent = qm::browser_agent;
using nlohmann::json;
using qm::fakes::Reply;

constexpr const char* api_key = "sk-ant-test-key-0123";

struct Answer {
  std::string text;

  static nlohmann::ordered_json json_schema() {
    return {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}, {"required", {"text"}}};
  }
  static Answer from_json(const nlohmann::ordered_json& value) {
    if (!value.is_object()) throw agent::OutputMismatch("expected an object");
    return {value.at("text").get<std::string>()};
  }
};

json message(json content, json extra = json::object()) {
  json answer = {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"content", std::move(content)}};
  answer.update(extra);
  return answer;
}

json text_block(const std::string& text) { return {{"type", "text"}, {"text", text}}; }

class AnthropicLLMTest : public testing::FakeServicesTest {
 protected:
  agent::ChatReply invoke(std::vector<agent::ChatMessage> messages, const agent::OutputType* output_type = nullptr) {
    AnthropicLLM model(api_key);
    return run(model.invoke(std::move(messages), output_type));
  }
  json sent_body() {
    const auto sent = fakes_.requests("anthropic");
    if (sent.size() != 1) throw std::runtime_error("expected one request, got " + std::to_string(sent.size()));
    return sent[0].json();
  }
};

TEST_F(AnthropicLLMTest, SendsKeyVersionAndJsonHeadersWithTheFormattedConversation) {
  fakes_.script("anthropic", Reply::json(message({text_block("hi")})));
  const agent::ChatReply reply = invoke(
      {agent::SystemMessage{"first rules"}, agent::SystemMessage{"second rules"},
       agent::UserMessage{std::vector<agent::ContentPart>{
           agent::TextPart{"compare"}, agent::ImagePart{"data:image/jpeg;base64,/9j/4AAQSk+/="},
           agent::ImagePart{"https://img.example/a.png"}}},
       agent::AssistantMessage{"done"}, agent::UserMessage{"next"}});
  EXPECT_EQ(reply.text, "hi");

  const auto sent = fakes_.requests("anthropic");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/messages");
  EXPECT_EQ(sent[0].header("x-api-key"), api_key);
  EXPECT_EQ(sent[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_FALSE(sent[0].header("authorization").has_value());

  const json expected = {
      {"model", "claude-sonnet-4-6"},
      {"messages",
       {{{"role", "user"},
         {"content",
          {text_block("compare"),
           {{"type", "image"},
            {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", "/9j/4AAQSk+/="}}}},
           text_block("[image: https://img.example/a.png]")}}},
        {{"role", "assistant"}, {"content", "done"}},
        {{"role", "user"}, {"content", "next"}}}},
      {"max_tokens", 4096},
      {"system", "second rules"}};
  EXPECT_EQ(sent[0].json(), expected);
}

TEST_F(AnthropicLLMTest, SystemMemberFollowsTheSystemTextAndTheSchemaInstruction) {
  const std::string instruction = "\n<json_schema>\n" + Answer::json_schema().dump(2) +
                                  "\n</json_schema>\nRespond ONLY with valid JSON matching the schema above.";
  struct Case {
    const char* name;
    std::vector<agent::ChatMessage> messages;
    bool structured;
    std::optional<std::string> system;
  };
  const Case cases[] = {
      {"no system, no output type", {agent::UserMessage{"q"}}, false, std::nullopt},
      {"empty system text", {agent::SystemMessage{""}, agent::UserMessage{"q"}}, false, std::nullopt},
      {"no system, output type", {agent::UserMessage{"q"}}, true, instruction},
      {"system and output type", {agent::SystemMessage{"rules"}, agent::UserMessage{"q"}}, true, "rules" + instruction},
  };
  for (const Case& c : cases) {
    fakes_.reset();
    fakes_.script("anthropic", Reply::json(message({text_block(R"({"text": "ok"})")})));
    (void)invoke(c.messages, c.structured ? &agent::output_type_of<Answer>() : nullptr);
    const json body = sent_body();
    ASSERT_EQ(body.contains("system"), c.system.has_value()) << c.name;
    if (c.system) {
      EXPECT_EQ(body["system"], *c.system) << c.name;
    }
  }
}

TEST_F(AnthropicLLMTest, ReplyTextJoinsTheTextBlocksAndUsageAddsUp) {
  fakes_.script("anthropic",
                Reply::json(message({text_block("Hello, "),
                                     {{"type", "tool_use"}, {"id", "t1"}, {"name", "x"}, {"input", json::object()}},
                                     {{"type", "text"}},
                                     text_block("world")},
                                    {{"usage", {{"input_tokens", 30}, {"output_tokens", 12}}}, {"stop_reason", "end_turn"}})));
  const agent::ChatReply reply = invoke({agent::UserMessage{"q"}});
  EXPECT_EQ(reply.text, "Hello, world");
  ASSERT_TRUE(reply.usage.has_value());
  EXPECT_EQ(reply.usage->prompt_tokens, 30);
  EXPECT_EQ(reply.usage->completion_tokens, 12);
  EXPECT_EQ(reply.usage->total_tokens, 42);
  EXPECT_EQ(reply.stop_reason, "end_turn");
}

TEST_F(AnthropicLLMTest, MissingUsageAndStopReasonAreNone) {
  for (const json& extra : {json::object(), json{{"usage", json::object()}, {"stop_reason", nullptr}}}) {
    fakes_.script("anthropic", Reply::json(message({text_block("x")}, extra)));
    const agent::ChatReply reply = invoke({agent::UserMessage{"q"}});
    EXPECT_FALSE(reply.usage.has_value()) << extra;
    EXPECT_FALSE(reply.stop_reason.has_value()) << extra;
  }
}

TEST_F(AnthropicLLMTest, StructuredRepliesMustBeBareJson) {
  fakes_.script("anthropic", Reply::json(message({text_block(R"({"text": "plain"})")})));
  EXPECT_EQ(std::any_cast<Answer>(invoke({agent::UserMessage{"q"}}, &agent::output_type_of<Answer>()).value).text,
            "plain");

  fakes_.script("anthropic", Reply::json(message({text_block("```json\n{\"text\": \"fenced\"}\n```")})));
  EXPECT_THROW((void)invoke({agent::UserMessage{"q"}}, &agent::output_type_of<Answer>()), agent::OutputMismatch);
}

TEST_F(AnthropicLLMTest, FailuresFailTheCallAndNeverShowTheKey) {
  fakes_.script("anthropic", Reply::json({{"type", "error"}, {"error", {{"type", "authentication_error"}}}}, 401));
  try {
    (void)invoke({agent::UserMessage{"q"}});
    ADD_FAILURE() << "a 401 was accepted";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("status 401"), std::string::npos) << error.what();
    EXPECT_EQ(std::string(error.what()).find(api_key), std::string::npos) << error.what();
  }

  fakes_.script("anthropic", {.body = message({text_block("late")}).dump(), .delay = std::chrono::seconds(5)});
  AnthropicLLM slow(api_key, "claude-sonnet-4-6", 4096, std::chrono::milliseconds(200));
  std::vector<agent::ChatMessage> messages = {agent::UserMessage{"q"}};
  EXPECT_THROW((void)run(slow.invoke(std::move(messages))), qm::net::HttpError);
}

TEST(BuildLlmTest, PicksTheProxyTheKeyOrFailsForTheUser) {
  testing::ScopedEnvironment environment;
  struct Case {
    const char* name;
    std::optional<std::string> proxy_url;
    std::optional<std::string> api_key;
    std::string provider;  // empty: TaskError expected
  };
  const Case cases[] = {
      {"proxy wins over a key", "http://127.0.0.1:9", "sk-ant-x", "anthropic-proxy"},
      {"no proxy, a key", std::nullopt, "sk-ant-x", "anthropic"},
      {"empty proxy, a key", "", "sk-ant-x", "anthropic"},
      {"empty proxy, empty key", "", "", ""},
      {"neither", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    if (c.api_key) {
      environment.set("ANTHROPIC_API_KEY", *c.api_key);
    } else {
      environment.unset("ANTHROPIC_API_KEY");
    }
    if (c.provider.empty()) {
      try {
        (void)build_llm(c.proxy_url);
        ADD_FAILURE() << c.name << ": built a model";
      } catch (const TaskError& error) {
        EXPECT_STREQ(error.what(),
                     "No LLM access configured. Set RAILWAY_PROXY_URL or ANTHROPIC_API_KEY in your .env file.")
            << c.name;
      }
    } else {
      const auto model = build_llm(c.proxy_url);
      EXPECT_EQ(model->provider(), c.provider) << c.name;
      EXPECT_EQ(model->model(), "claude-sonnet-4-6") << c.name;
    }
  }
}

}  // namespace
}  // namespace taskling
