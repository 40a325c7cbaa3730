// The model proxy on a real socket, calling the fake Anthropic API of testing/fakes: what the
// upstream receives is read back from the fake's record, what the caller gets from the proxy.
#include "model_proxy/model_proxy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qm/fakes/fake_services_client.hpp"
#include "qm/net/client.hpp"
#include "qm/testing/run_loop.hpp"

namespace localbase::model_proxy {
namespace {

using nlohmann::json;
using qm::fakes::Reply;

constexpr const char* key = "sk-ant-test-key";

class ModelProxy : public testing::Test {
 protected:
  void SetUp() override { start({.anthropic_base_url = fakes_.base_url() + "/", .api_key = [] { return key; }}); }

  void start(ModelProxyOptions options) {
    if (server_) server_->stop();
    server_ = std::make_unique<qm::net::Server>(context_, qm::net::ServerOptions{},
                                                model_proxy_application(std::move(options)));
    server_->listen();
    server_->start();
  }

  // What the caller gets: the status and the JSON body.
  std::pair<int, json> complete(const json& body, qm::net::Headers headers = {}) {
    headers.set("content-type", "application/json");
    const auto response = qm::testing::run_loop(
        context_, qm::net::fetch({.method = "POST",
                                  .url = "http://127.0.0.1:" + std::to_string(server_->port()) + "/v1/chat/completions",
                                  .headers = std::move(headers),
                                  .body = body.dump()}));
    return {response.status, json::parse(response.body)};
  }

  qm::fakes::FakeServicesProcess fakes_;
  qm::net::asio::io_context context_;
  std::unique_ptr<qm::net::Server> server_;
};

const json calculate_tool = {
    {"type", "function"},
    {"function",
     {{"name", "calculate"},
      {"description", "Evaluate arithmetic expressions safely"},
      {"parameters",
       {{"type", "object"},
        {"properties", {{"expression", {{"type", "string"}}}}},
        {"required", {"expression"}},
        {"additionalProperties", false}}}}}};

// The orchestrator's loop: the model calls a tool, the caller runs it and sends the result back,
// the model answers. Both turns go upstream translated, and both replies come back translated.
TEST_F(ModelProxy, CarriesAToolLoopOfTwoTurns) {
  fakes_.script("anthropic", Reply::json({{"id", "msg_1"},
                                          {"type", "message"},
                                          {"role", "assistant"},
                                          {"model", "claude-sonnet-4-6"},
                                          {"content",
                                           {{{"type", "text"}, {"text", "Calculating."}},
                                            {{"type", "tool_use"},
                                             {"id", "toolu_01"},
                                             {"name", "calculate"},
                                             {"input", {{"expression", "6*7"}}}}}},
                                          {"stop_reason", "tool_use"},
                                          {"usage", {{"input_tokens", 40}, {"output_tokens", 12}}}}));
  fakes_.script("anthropic", Reply::json({{"id", "msg_2"},
                                          {"type", "message"},
                                          {"role", "assistant"},
                                          {"model", "claude-sonnet-4-6"},
                                          {"content", {{{"type", "text"}, {"text", "It is 42."}}}},
                                          {"stop_reason", "end_turn"},
                                          {"usage", {{"input_tokens", 60}, {"output_tokens", 5}}}}));

  json conversation = {{{"role", "system"}, {"content", "You are a task router and execution agent."}},
                       {{"role", "user"}, {"content", "What is 6*7?"}}};
  const auto turn = [&] {
    return complete({{"model", "claude-sonnet-4-6"}, {"messages", conversation}, {"tools", {calculate_tool}},
                     {"max_tokens", 2000}},
                    {{"Authorization", "Bearer user-token-must-stay-here"}});
  };

  const auto [first_status, first] = turn();
  ASSERT_EQ(first_status, 200) << first.dump();
  const json& asked = first["choices"][0]["message"];
  EXPECT_EQ(first["choices"][0]["finish_reason"], "tool_calls");
  EXPECT_EQ(asked["content"], "Calculating.");
  ASSERT_EQ(asked["tool_calls"].size(), 1u);
  EXPECT_EQ(asked["tool_calls"][0]["id"], "toolu_01");
  EXPECT_EQ(json::parse(asked["tool_calls"][0]["function"]["arguments"].get<std::string>()),
            (json{{"expression", "6*7"}}));
  EXPECT_EQ(first["usage"], (json{{"prompt_tokens", 40}, {"completion_tokens", 12}, {"total_tokens", 52}}));

  conversation.push_back({{"role", "assistant"}, {"content", asked["content"]}, {"tool_calls", asked["tool_calls"]}});
  conversation.push_back({{"role", "tool"}, {"tool_call_id", "toolu_01"}, {"content", "42"}});
  const auto [second_status, second] = turn();
  ASSERT_EQ(second_status, 200) << second.dump();
  EXPECT_EQ(second["choices"][0]["message"], (json{{"role", "assistant"}, {"content", "It is 42."}}));
  EXPECT_EQ(second["choices"][0]["finish_reason"], "stop");

  const auto sent = fakes_.requests("anthropic");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    EXPECT_EQ(request.path, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), key);
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(request.header("authorization")) << "the caller's token must not reach the upstream";
  }
  const json expected_tools = {{{"name", "calculate"},
                                {"description", "Evaluate arithmetic expressions safely"},
                                {"input_schema", calculate_tool["function"]["parameters"]}}};
  EXPECT_EQ(sent[0].json(),
            (json{{"model", "claude-sonnet-4-6"},
                  {"max_tokens", 2000},
                  {"system", "You are a task router and execution agent."},
                  {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "What is 6*7?"}}}}}}},
                  {"tools", expected_tools}}));
  EXPECT_EQ(sent[1].json()["messages"],
            (json{{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "What is 6*7?"}}}}},
                  {{"role", "assistant"},
                   {"content",
                    {{{"type", "text"}, {"text", "Calculating."}},
                     {{"type", "tool_use"}, {"id", "toolu_01"}, {"name", "calculate"}, {"input", {{"expression", "6*7"}}}}}}},
                  {{"role", "user"},
                   {"content", {{{"type", "tool_result"}, {"tool_use_id", "toolu_01"}, {"content", "42"}}}}}}));
}

TEST_F(ModelProxy, SendsAScreenshotAsABase64Block) {
  fakes_.script("anthropic", Reply::json({{"content", {{{"type", "text"}, {"text", "{\"action\": \"click\"}"}}}},
                                          {"stop_reason", "end_turn"}}));
  const std::string png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
  const auto [status, reply] = complete(
      {{"model", "claude-sonnet-4-6"},
       {"max_tokens", 4096},
       {"messages",
        {{{"role", "user"},
          {"content",
           {{{"type", "text"}, {"text", "Current page:"}},
            {{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64," + png}, {"detail", "auto"}}}}}}}}}});
  ASSERT_EQ(status, 200) << reply.dump();
  EXPECT_EQ(reply["choices"][0]["message"]["content"], "{\"action\": \"click\"}");
  EXPECT_FALSE(reply.contains("usage"));

  const auto sent = fakes_.requests("anthropic");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json()["messages"][0]["content"][1],
            (json{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", png}}}}));
}

struct FailureCase {
  const char* name;
  int upstream_status;  // 0: nothing scripted, the call is not made
  std::string upstream_body;
  json request;
  int status;
  const char* type;
  const char* message;
};

class ModelProxyFailures : public ModelProxy, public testing::WithParamInterface<FailureCase> {};

TEST_P(ModelProxyFailures, AnswerWithTheRightStatusAndAReadableError) {
  const auto& c = GetParam();
  if (c.upstream_status) {
    fakes_.script("anthropic", {.status = c.upstream_status,
                                .headers = {{"content-type", "application/json"}},
                                .body = c.upstream_body});
  }
  const auto [status, reply] = complete(c.request);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(reply["error"]["type"], c.type);
  EXPECT_THAT(reply["error"]["message"].get<std::string>(), testing::HasSubstr(c.message));
  EXPECT_EQ(fakes_.requests("anthropic").size(), c.upstream_status ? 1u : 0u);
}

const json one_question = {{"model", "claude-sonnet-4-6"}, {"messages", {{{"role", "user"}, {"content", "Hi"}}}}};

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelProxyFailures,
    testing::Values(
        FailureCase{"rate_limited", 429,
                    R"({"type":"error","error":{"type":"rate_limit_error","message":"Number of requests exceeded"}})",
                    one_question, 429, "rate_limit_error", "Number of requests exceeded"},
        FailureCase{"overloaded", 529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
                    one_question, 529, "overloaded_error", "Overloaded"},
        FailureCase{"unreadable_success", 200, "not json", one_question, 502, "upstream_error", "cannot be read"},
        FailureCase{"bad_request", 0, "", json{{"messages", json::array()}}, 400, "invalid_request_error",
                    "model: is required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelProxy, WithoutAKeySaysWhereToSetOne) {
  start({.anthropic_base_url = fakes_.base_url(), .api_key = [] { return std::nullopt; }});
  const auto [status, reply] = complete(one_question);
  EXPECT_EQ(status, 503);
  EXPECT_THAT(reply["error"]["message"].get<std::string>(), testing::HasSubstr("anthropic_api_key"));
  EXPECT_TRUE(fakes_.requests("anthropic").empty());
}

TEST_F(ModelProxy, UnreachableUpstreamIsABadGateway) {
  start({.anthropic_base_url = "http://127.0.0.1:1", .api_key = [] { return key; }});
  const auto [status, reply] = complete(one_question);
  EXPECT_EQ(status, 502);
  EXPECT_THAT(reply["error"]["message"].get<std::string>(), testing::HasSubstr("could not be reached"));
}

}  // namespace
}  // namespace localbase::model_proxy
