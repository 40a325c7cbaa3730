/*
 * Checks the translation between chat-completion JSON and Anthropic's Messages API in both
 * directions by calling the translating functions directly. Requests go from chat to Messages
 * form, replies and upstream errors come back the other way. Three suites are table-driven: a case
 * struct holds the input and the expected outcome, one test body runs per row, and the row's name
 * becomes part of the test's name. Accepted requests and refused ones have separate tables, since
 * the former compare a whole body and the latter only a piece of the error text.
 */
#include "model_proxy/chat_translation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace localbase::model_proxy {
namespace {

using nlohmann::json;

struct RequestCase {
  // Goes into the test's name through the lambda at the end of the table. GoogleTest accepts only
  // letters, digits and underscores there, and each name must be unique within its table.
  const char* name;
  json chat;
  // The complete body, not an excerpt: a member that the translation adds or forgets fails the
  // case.
  json expected;
};

// Each case adds the members every request carries.
json chat_with(json fields) {
  json chat = {{"model", "claude-sonnet-4-6"}, {"max_tokens", 2000}};
  // chat_with({}) passes a null json, not an empty object, and update() throws on anything but an
  // object. Members given by a case win over the two defaults.
  if (fields.is_object()) chat.update(fields);
  return chat;
}

// The counterpart of chat_with for the expected side. Both put in the same model and limit, so
// cases that use the pair also check that these two pass through unchanged.
json anthropic_with(json fields) {
  json request = {{"model", "claude-sonnet-4-6"}, {"max_tokens", 2000}};
  if (fields.is_object()) request.update(fields);
  return request;
}

// In nlohmann's braces a list becomes an object when each entry is a pair starting with a string,
// and an array otherwise. So {"expression"} is the array ["expression"], while the nested pairs
// are objects. The tool case takes its expected input_schema from this constant's parameters,
// which checks that the schema is carried over whole.
const json router_tool = {{"type", "function"},
                          {"function",
                           {{"name", "calculate"},
                            {"description", "Evaluate arithmetic expressions safely"},
                            {"parameters",
                             {{"type", "object"},
                              {"properties", {{"expression", {{"type", "string"}}}}},
                              {"required", {"expression"}},
                              {"additionalProperties", false}}}}}};

// Empty, as it only ties the parameter type to the suite's name. TEST_P and
// INSTANTIATE_TEST_SUITE_P must both use that name, or the rows would not run.
class RequestTranslation : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTranslation, GivesTheMessagesApiBody) {
  // Compares text, not values. Keys of a json object are sorted, so the order in which a row
  // writes them does not matter, but 10 and 10.0 differ here although == would call them equal.
  // The indent spreads the text over lines, so a failure shows which line differs.
  EXPECT_EQ(messages_request_from_chat(GetParam().chat).dump(2), GetParam().expected.dump(2));
}

// Some rows hold rules that are easy to miss. A data URI is split into media type and data, a link
// is kept as a link, and "detail" is dropped. Tool arguments may be JSON text, an object, or empty
// text, which becomes {}. A tool result with null content becomes "". Without any limit max_tokens
// is 4096, while max_completion_tokens 10 gives 10. A single stop text becomes a list, tool_choice
// "required" becomes "any", and a tool without parameters gets an object schema with no
// properties.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestTranslation,
    testing::Values(
        RequestCase{"system_and_text",
                    chat_with({{"messages",
                                {{{"role", "system"}, {"content", "You are a router."}},
                                 {{"role", "user"}, {"content", "What is 2+2?"}}}}}),
                    anthropic_with({{"system", "You are a router."},
                                    {"messages",
                                     {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "What is 2+2?"}}}}}}}})},
        // Anthropic has one system text; every system message (text parts too) ends up in it, in order.
        RequestCase{"several_system_messages",
                    chat_with({{"messages",
                                {{{"role", "system"}, {"content", "First."}},
                                 {{"role", "user"}, {"content", "Hi"}},
                                 {{"role", "system"},
                                  {"content", {{{"type", "text"}, {"text", "Sec"}}, {{"type", "text"}, {"text", "ond."}}}}}}}}),
                    anthropic_with({{"system", "First.\n\nSecond."},
                                    {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Hi"}}}}}}}})},
        RequestCase{"image_data_uri_and_link",
                    chat_with({{"messages",
                                {{{"role", "user"},
                                  {"content",
                                   {{{"type", "text"}, {"text", "Look"}},
                                    {{"type", "image_url"},
                                     {"image_url", {{"url", "data:image/png;base64,iVBORw0KGgo="}, {"detail", "auto"}}}},
                                    {{"type", "image_url"},
                                     {"image_url", {{"url", "https://example.com/a.jpg"}, {"detail", "high"}}}}}}}}}}),
                    anthropic_with(
                        {{"messages",
                          {{{"role", "user"},
                            {"content",
                             {{{"type", "text"}, {"text", "Look"}},
                              {{"type", "image"},
                               {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw0KGgo="}}}},
                              {{"type", "image"},
                               {"source", {{"type", "url"}, {"url", "https://example.com/a.jpg"}}}}}}}}}})},
        // The orchestrator's second turn: its assistant message with tool calls as received and one
        // tool message per call, which must all land in the one user turn that follows.
        RequestCase{"tool_calls_and_results",
                    chat_with({{"tools", {router_tool}},
                               {"messages",
                                {{{"role", "user"}, {"content", "2*21 and 3*3?"}},
                                 {{"role", "assistant"},
                                  {"content", ""},
                                  {"tool_calls",
                                   {{{"id", "toolu_1"},
                                     {"type", "function"},
                                     {"function", {{"name", "calculate"}, {"arguments", "{\"expression\":\"2*21\"}"}}}},
                                    {{"id", "toolu_2"},
                                     {"type", "function"},
                                     {"function", {{"name", "calculate"}, {"arguments", ""}}}}}}},
                                 {{"role", "tool"}, {"tool_call_id", "toolu_1"}, {"content", "42"}},
                                 {{"role", "tool"}, {"tool_call_id", "toolu_2"}, {"content", "9"}}}}}),
                    anthropic_with(
                        {{"messages",
                          {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "2*21 and 3*3?"}}}}},
                           {{"role", "assistant"},
                            {"content",
                             {{{"type", "tool_use"}, {"id", "toolu_1"}, {"name", "calculate"},
                               {"input", {{"expression", "2*21"}}}},
                              {{"type", "tool_use"}, {"id", "toolu_2"}, {"name", "calculate"}, {"input", json::object()}}}}},
                           {{"role", "user"},
                            {"content",
                             {{{"type", "tool_result"}, {"tool_use_id", "toolu_1"}, {"content", "42"}},
                              {{"type", "tool_result"}, {"tool_use_id", "toolu_2"}, {"content", "9"}}}}}}},
                         {"tools",
                          {{{"name", "calculate"},
                            {"description", "Evaluate arithmetic expressions safely"},
                            {"input_schema", router_tool["function"]["parameters"]}}}}})},
        RequestCase{"assistant_text_beside_tool_call_and_user_after_tool_result",
                    chat_with({{"messages",
                                {{{"role", "user"}, {"content", "Go"}},
                                 {{"role", "assistant"},
                                  {"content", "Let me check."},
                                  {"tool_calls",
                                   {{{"id", "t"}, {"type", "function"},
                                     {"function", {{"name", "web_search"}, {"arguments", {{"query", "x"}}}}}}}}},
                                 {{"role", "tool"}, {"tool_call_id", "t"}, {"content", nullptr}},
                                 {{"role", "user"}, {"content", "And then?"}}}}}),
                    anthropic_with(
                        {{"messages",
                          {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "Go"}}}}},
                           {{"role", "assistant"},
                            {"content",
                             {{{"type", "text"}, {"text", "Let me check."}},
                              {{"type", "tool_use"}, {"id", "t"}, {"name", "web_search"}, {"input", {{"query", "x"}}}}}}},
                           {{"role", "user"},
                            {"content",
                             {{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", ""}},
                              {{"type", "text"}, {"text", "And then?"}}}}}}}})},
        RequestCase{"limits_sampling_and_tool_choice",
                    json{{"model", "m"},
                         {"max_completion_tokens", 10},
                         {"temperature", 0.5},
                         {"top_p", 0.9},
                         {"stop", "END"},
                         {"tool_choice", {{"type", "function"}, {"function", {{"name", "calculate"}}}}},
                         {"tools", {{{"type", "function"}, {"function", {{"name", "calculate"}}}}}},
                         {"messages", {{{"role", "user"}, {"content", "x"}}}}},
                    json{{"model", "m"},
                         {"max_tokens", 10},
                         {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "x"}}}}}}},
                         {"tools",
                          {{{"name", "calculate"}, {"input_schema", {{"type", "object"}, {"properties", json::object()}}}}}},
                         {"tool_choice", {{"type", "tool"}, {"name", "calculate"}}},
                         {"temperature", 0.5},
                         {"top_p", 0.9},
                         {"stop_sequences", {"END"}}}},
        RequestCase{"default_reply_limit",
                    json{{"model", "m"}, {"tool_choice", "required"}, {"messages", {{{"role", "user"}, {"content", "x"}}}}},
                    json{{"model", "m"},
                         {"max_tokens", 4096},
                         {"messages", {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "x"}}}}}}},
                         {"tool_choice", {{"type", "any"}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A request that must not be translated, with the complaint it should cause.
struct RefusalCase {
  const char* name;
  json chat;
  // Only a part of the expected text, so a row can pin down the place of the fault, such as
  // messages[0].role, without fixing the rest of the wording.
  const char* message;
};

class RequestRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(RequestRefusal, NamesWhatIsWrong) {
  // Written out instead of using EXPECT_THROW because the text of the exception is checked too. An
  // exception of another type is not caught here, and GoogleTest then reports the test as failed.
  try {
    (void)messages_request_from_chat(GetParam().chat);
    // Reached only when nothing was thrown. FAIL records the failure and returns from the test.
    FAIL() << "translated a request that must be refused";
  } catch (const InvalidChatRequest& error) {
    EXPECT_THAT(error.what(), testing::HasSubstr(GetParam().message));
  }
}

// no_model is built without chat_with, which would supply the model whose absence is being tested;
// no_messages passes {} and so has nothing but the defaults. Positions in the messages count from
// zero. The data URI row is percent-encoded and lacks ";base64", so it has no base64 data to hand
// on. The arguments "{oops" are refused as broken JSON, whereas the empty text in the table of
// accepted requests counts as no arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestRefusal,
    testing::Values(
        RefusalCase{"no_model", json{{"messages", json::array()}}, "model: is required"},
        RefusalCase{"streaming", chat_with({{"stream", true}, {"messages", json::array()}}), "stream:"},
        RefusalCase{"no_messages", chat_with({}), "messages: must be a list"},
        RefusalCase{"unknown_role", chat_with({{"messages", {{{"role", "critic"}, {"content", "x"}}}}}),
                    "messages[0].role: unknown role \"critic\""},
        RefusalCase{"url_encoded_data_uri",
                    chat_with({{"messages",
                                {{{"role", "user"},
                                  {"content",
                                   {{{"type", "image_url"}, {"image_url", {{"url", "data:image/png,%89PNG"}}}}}}}}}}),
                    "messages[0].content[0]: only base64 data URIs"},
        RefusalCase{"local_file_image",
                    chat_with({{"messages",
                                {{{"role", "user"},
                                  {"content", {{{"type", "image_url"}, {"image_url", {{"url", "file:///etc/passwd"}}}}}}}}}}),
                    "must be a data URI or an http(s) link"},
        RefusalCase{"audio_part",
                    chat_with({{"messages", {{{"role", "user"}, {"content", {{{"type", "input_audio"}}}}}}}}),
                    "unsupported content part \"input_audio\""},
        RefusalCase{"arguments_not_json",
                    chat_with({{"messages",
                                {{{"role", "assistant"},
                                  {"content", nullptr},
                                  {"tool_calls",
                                   {{{"id", "a"}, {"function", {{"name", "calculate"}, {"arguments", "{oops"}}}}}}}}}}),
                    "messages[0].tool_calls[0].function.arguments: is not valid JSON"},
        RefusalCase{"tool_message_without_call_id", chat_with({{"messages", {{{"role", "tool"}, {"content", "42"}}}}}),
                    "a tool message needs tool_call_id"},
        RefusalCase{"negative_limit", json{{"model", "m"}, {"max_tokens", -1}, {"messages", json::array()}},
                    "max_tokens: must be a positive integer"},
        RefusalCase{"tool_without_name",
                    chat_with({{"tools", {{{"type", "function"}, {"function", json::object()}}}}, {"messages", json::array()}}),
                    "tools[0]:"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the other way from RequestCase: the input is a Messages API reply and the expectations
// describe the chat completion made from it.
struct ReplyCase {
  const char* name;
  json message;
  // The message inside the first choice, not the whole reply; the test body checks the members
  // around it separately.
  json expected_message;
  json expected_finish_reason;
  json expected_usage;  // null: no usage member
};

class ReplyTranslation : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTranslation, GivesTheChatCompletion) {
  // The creation time is passed in as an argument, so the test can expect a fixed number and does
  // not depend on the clock.
  const json reply = chat_reply_from_messages(GetParam().message, 1700000000);
  EXPECT_EQ(reply["object"], "chat.completion");
  EXPECT_EQ(reply["created"], 1700000000);
  // ASSERT and not EXPECT, because the next lines index choices[0]. The reply is const, and
  // reading past the end of a const json array is undefined, so the test has to stop here if the
  // list is empty.
  ASSERT_EQ(reply["choices"].size(), 1u);
  // As text the comparison also tells null content from an empty string, and shows both messages
  // in full when they differ.
  EXPECT_EQ(reply["choices"][0]["message"].dump(), GetParam().expected_message.dump());
  EXPECT_EQ(reply["choices"][0]["finish_reason"], GetParam().expected_finish_reason);
  // A reply without usage is compared as null, which matches the rows that expect nullptr. Asking
  // contains() first is necessary, since operator[] on a const json must not be given a missing
  // key.
  EXPECT_EQ(reply.contains("usage") ? reply["usage"] : json(), GetParam().expected_usage);
}

// Text blocks are joined and the thinking between them is left out: "The answer " and "is 4." give
// one sentence. Cached input counts as prompt tokens, so 3 + 100 + 7 gives 110, and with 9 output
// tokens the total is 119. A reply with no text has null content, not "". The stop reasons
// end_turn, tool_use, max_tokens and refusal become stop, tool_calls, length and content_filter.
// Only the first row has an id and a model, so the others also show that a reply lacking them is
// still translated.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyTranslation,
    testing::Values(
        ReplyCase{"text_split_around_thinking",
                  {{"id", "msg_1"},
                   {"model", "claude-sonnet-4-6"},
                   {"content",
                    {{{"type", "text"}, {"text", "The answer "}},
                     {{"type", "thinking"}, {"thinking", "hmm"}},
                     {{"type", "text"}, {"text", "is 4."}}}},
                   {"stop_reason", "end_turn"},
                   {"usage", {{"input_tokens", 12}, {"output_tokens", 5}}}},
                  {{"role", "assistant"}, {"content", "The answer is 4."}},
                  "stop",
                  {{"prompt_tokens", 12}, {"completion_tokens", 5}, {"total_tokens", 17}}},
        ReplyCase{"tool_use_only",
                  {{"content",
                    {{{"type", "tool_use"}, {"id", "toolu_9"}, {"name", "use_browser"}, {"input", {{"task", "Open it"}}}}}},
                   {"stop_reason", "tool_use"},
                   {"usage",
                    {{"input_tokens", 3}, {"cache_read_input_tokens", 100}, {"cache_creation_input_tokens", 7},
                     {"output_tokens", 9}}}},
                  {{"role", "assistant"},
                   {"content", nullptr},
                   {"tool_calls",
                    {{{"id", "toolu_9"},
                      {"type", "function"},
                      {"function", {{"name", "use_browser"}, {"arguments", "{\"task\":\"Open it\"}"}}}}}}},
                  "tool_calls",
                  {{"prompt_tokens", 110}, {"completion_tokens", 9}, {"total_tokens", 119}}},
        ReplyCase{"cut_by_the_limit_without_usage",
                  {{"content", {{{"type", "text"}, {"text", "Once upon"}}}}, {"stop_reason", "max_tokens"}},
                  {{"role", "assistant"}, {"content", "Once upon"}},
                  "length",
                  nullptr},
        ReplyCase{"refusal",
                  {{"content", json::array()}, {"stop_reason", "refusal"}},
                  {{"role", "assistant"}, {"content", nullptr}},
                  "content_filter",
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST may share the fixture's name, because the parameterized tests are registered under
// the prefix "Cases/".
TEST(ReplyTranslation, RefusesSomethingThatIsNoMessage) {
  // The input is an object but has no content list. EXPECT_THROW also accepts types derived from
  // runtime_error, so a more specific exception would pass.
  EXPECT_THROW((void)chat_reply_from_messages(json{{"type", "error"}}, 0), std::runtime_error);
}

TEST(UpstreamErrors, KeepTheUpstreamMessageAndType) {
  const json anthropic = {{"type", "error"}, {"error", {{"type", "rate_limit_error"}, {"message", "Slow down"}}}};
  // The parentheses around the expected value are required: the preprocessor does not treat braces
  // as grouping, so the commas inside them would split it into several macro arguments. The status
  // 429 leaves no trace in the result, as the upstream body already gives a message and a type.
  EXPECT_EQ(chat_error_from_upstream(429, anthropic.dump()),
            (json{{"error", {{"message", "Slow down"}, {"type", "rate_limit_error"}, {"code", nullptr}}}}));

  // A body that is not JSON, as a gateway in between may send, must not make the translation
  // throw. It gets the general type upstream_error instead.
  const json text = chat_error_from_upstream(502, "<html>Bad gateway</html>");
  EXPECT_EQ(text["error"]["type"], "upstream_error");
  // Status and raw body both have to appear in the message, since nothing else would tell what the
  // upstream answered. The two substring checks leave the wording around them free.
  EXPECT_THAT(text["error"]["message"].get<std::string>(),
              testing::AllOf(testing::HasSubstr("502"), testing::HasSubstr("<html>Bad gateway</html>")));
}

}  // namespace
}  // namespace localbase::model_proxy
