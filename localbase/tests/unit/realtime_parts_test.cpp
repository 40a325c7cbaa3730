// The change stream's pure parts: Phoenix frames, subscription filters, join bindings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "realtime/bindings.hpp"
#include "realtime/change_filter.hpp"
#include "realtime/phoenix_message.hpp"

namespace localbase::realtime {
namespace {

using nlohmann::json;

// A v2 frame is an array in the order join_ref, ref, topic, event, payload, while a v1 frame is an
// object with named members. Refs stay the JSON values they came as: "3" remains a string and does
// not become a number.
TEST(PhoenixFrames, ReadBothVersionsAndKeepRefsAsTheyCame) {
  const auto v2 = decode_message(R"(["3","4","realtime:task-changes","phx_join",{"config":{}}])", ProtocolVersion::v2);
  EXPECT_EQ(v2.join_ref, "3");
  EXPECT_EQ(v2.ref, "4");
  EXPECT_EQ(v2.topic, "realtime:task-changes");
  EXPECT_EQ(v2.event, "phx_join");
  EXPECT_EQ(v2.payload, (json{{"config", json::object()}}));

  const auto heartbeat = decode_message(R"([null,"9","phoenix","heartbeat",{}])", ProtocolVersion::v2);
  EXPECT_TRUE(heartbeat.join_ref.is_null());

  // This v1 frame has no join_ref member at all, and it reads the same as the explicit null of the
  // v2 heartbeat.
  const auto v1 = decode_message(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"1"})", ProtocolVersion::v1);
  EXPECT_EQ(v1.ref, "1");
  EXPECT_TRUE(v1.join_ref.is_null());
}

TEST(PhoenixFrames, RefuseWhatIsNoFrame) {
  // Each text breaks one rule: no JSON, four elements instead of five, an object where v2 wants an
  // array, a fractional join_ref, and a number as the topic.
  for (const char* text : {"not json", R"(["1","2","t","e"])", R"({"topic":"t"})", R"([1.5,"2","t","e",{}])",
                           R"(["1","2",3,"e",{}])"}) {
    EXPECT_THROW((void)decode_message(text, ProtocolVersion::v2), std::invalid_argument) << text;
  }
  // The array form is refused under v1, so the version passed in decides the shape and the decoder
  // does not guess it from the text.
  EXPECT_THROW((void)decode_message(R"(["1","2","t","e",{}])", ProtocolVersion::v1), std::invalid_argument);
}

TEST(PhoenixFrames, WriteThePayloadTextAsItIs) {
  // The payload argument is JSON text already and has to land in the frame as JSON, not as a
  // quoted string. The topic is plain text, so its quote must be escaped.
  EXPECT_EQ(encode_message("1", nullptr, "realtime:a\"b", "system", R"({"x":[1,2]})", ProtocolVersion::v2),
            R"(["1",null,"realtime:a\"b","system",{"x":[1,2]}])");
  // The v1 frame is parsed before the comparison, so the order of its members does not matter. An
  // absent join_ref is still written, as null.
  const json v1 = json::parse(encode_message(nullptr, "7", "phoenix", "phx_reply", R"({"status":"ok"})", ProtocolVersion::v1));
  EXPECT_EQ(v1, (json{{"join_ref", nullptr}, {"ref", "7"}, {"topic", "phoenix"}, {"event", "phx_reply"},
                      {"payload", {{"status", "ok"}}}}));
}

TEST(PhoenixFrames, KnowTheProtocolVersions) {
  EXPECT_EQ(protocol_version("2.0.0"), ProtocolVersion::v2);
  EXPECT_EQ(protocol_version("1.0.0"), ProtocolVersion::v1);
  // An empty version string counts as v1, but an unknown version gives no result instead of
  // falling back to one of the two.
  EXPECT_EQ(protocol_version(""), ProtocolVersion::v1);
  EXPECT_FALSE(protocol_version("3.0.0"));
}

// A filter text and the conditions it must give, in the order they stand in the text.
struct FilterCase {
  const char* filter;
  std::vector<FilterCondition> expected;
};

class Filters : public testing::TestWithParam<FilterCase> {};

// The comparison covers column, operator and values of each condition, and the values are text
// throughout: 10 is expected as "10".
TEST_P(Filters, AreReadIntoConditions) { EXPECT_EQ(parse_filter(GetParam().filter), GetParam().expected); }

// An empty filter gives no conditions. In instruction=eq.a.b\,c,status=eq.sent the first dot ends
// the operator, the escaped comma stays in the value a.b,c, and the bare comma starts the second
// condition. Commas inside the parentheses of an "in" list separate values, unless quotes enclose
// them as in "a,b".
INSTANTIATE_TEST_SUITE_P(
    Cases, Filters,
    testing::Values(
        FilterCase{"", {}},
        FilterCase{"actor_id=eq.6f1d7c2a-0000-4000-8000-000000000001",
                   {{"actor_id", FilterOperator::eq, {"6f1d7c2a-0000-4000-8000-000000000001"}}}},
        FilterCase{"status=neq.done", {{"status", FilterOperator::neq, {"done"}}}},
        FilterCase{"risk_score=lt.10", {{"risk_score", FilterOperator::lt, {"10"}}}},
        FilterCase{"risk_score=lte.10", {{"risk_score", FilterOperator::lte, {"10"}}}},
        FilterCase{"created_at=gt.2026-01-01T00:00:00Z", {{"created_at", FilterOperator::gt, {"2026-01-01T00:00:00Z"}}}},
        FilterCase{"risk_score=gte.0", {{"risk_score", FilterOperator::gte, {"0"}}}},
        FilterCase{"status=in.(sent,accepted,\"a,b\")", {{"status", FilterOperator::in, {"sent", "accepted", "a,b"}}}},
        // A value may hold dots and an escaped comma; several conditions must all hold.
        FilterCase{"instruction=eq.a.b\\,c,status=eq.sent",
                   {{"instruction", FilterOperator::eq, {"a.b,c"}}, {"status", FilterOperator::eq, {"sent"}}}},
        FilterCase{"status=in.(sent),risk_score=gt.5",
                   {{"status", FilterOperator::in, {"sent"}}, {"risk_score", FilterOperator::gt, {"5"}}}}));

// GoogleTest registers the parameterised suite as Cases/Filters, so this plain suite of the same
// name does not clash with it.
TEST(Filters, NameWhatCannotBeRead) {
  // In order: no operator, no column, an operator that is not supported, an operator without a
  // value, and an "in" list without parentheses.
  for (const char* filter : {"status", "=eq.x", "status=like.x%", "status=eq", "status=in.sent,done"}) {
    EXPECT_THROW((void)parse_filter(filter), FilterSyntaxError) << filter;
  }
}

// Wraps the list in a join payload and reads it with a new id source. The counter is raised before
// it is returned, so the first binding of each call gets 101. A BindingError passes through to the
// caller.
std::vector<Binding> bindings_of(const json& postgres_changes) {
  std::int64_t id = 100;
  return read_bindings({{"config", {{"postgres_changes", postgres_changes}}}, {"access_token", "t"}}, [&] { return ++id; });
}

// The first two bindings differ in nothing but their filter, so a changed order would show here.
TEST(Bindings, EchoWhatCameWithAnIdInTheSameOrder) {
  const json sent = {{{"event", "*"}, {"schema", "public"}, {"table", "tasks"}, {"filter", "actor_id=eq.u1"}},
                     {{"event", "*"}, {"schema", "public"}, {"table", "tasks"}, {"filter", "requester_id=eq.u1"}},
                     {{"event", "*"}, {"schema", "public"}, {"table", "profiles"}}};
  const auto bindings = bindings_of(sent);
  ASSERT_EQ(bindings.size(), 3u);
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    json expected = sent[i];
    // The echo must be exactly what was sent plus the id: no defaults filled in and no member
    // dropped.
    expected["id"] = 101 + static_cast<int>(i);
    EXPECT_EQ(bindings[i].echo, expected);
    EXPECT_EQ(bindings[i].id, 101 + static_cast<int>(i));
  }
  EXPECT_TRUE(bindings[2].conditions.empty());
  // A join that asks for no table changes is valid and gives an empty list, not an error.
  EXPECT_TRUE(read_bindings({{"config", {{"broadcast", {{"self", false}}}}}}, [] { return 1; }).empty());
}

// One binding as a client sends it, then the schema, table and kind of a change, and whether the
// binding should cover that change.
struct CoverCase {
  json binding;
  const char* schema;
  const char* table;
  const char* kind;
  bool covered;
};

class BindingCover : public testing::TestWithParam<CoverCase> {};

TEST_P(BindingCover, MatchesSchemaTableAndEvent) {
  // json::array makes the list explicit, since bare braces around a single JSON value can be read
  // as a copy of that value. at(0) throws if no binding was read, which fails the test instead of
  // reading past the end.
  const auto bindings = bindings_of(json::array({GetParam().binding}));
  EXPECT_EQ(bindings.at(0).covers(GetParam().schema, GetParam().table, GetParam().kind), GetParam().covered);
}

// A binding without a table covers the whole schema, just as one with "*" does. The event may come
// in lower case: "insert" covers an INSERT. Schema, table and event must all match, so one wrong
// part is enough to leave a change uncovered.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindingCover,
    testing::Values(CoverCase{{{"event", "*"}, {"schema", "public"}, {"table", "tasks"}}, "public", "tasks", "DELETE", true},
                    CoverCase{{{"event", "insert"}, {"schema", "public"}, {"table", "tasks"}}, "public", "tasks", "INSERT", true},
                    CoverCase{{{"event", "INSERT"}, {"schema", "public"}, {"table", "tasks"}}, "public", "tasks", "UPDATE", false},
                    CoverCase{{{"event", "*"}, {"schema", "public"}, {"table", "tasks"}}, "public", "contacts", "INSERT", false},
                    CoverCase{{{"event", "*"}, {"schema", "public"}}, "public", "contacts", "INSERT", true},
                    CoverCase{{{"event", "*"}, {"schema", "public"}, {"table", "*"}}, "public", "profiles", "UPDATE", true},
                    CoverCase{{{"event", "*"}, {"schema", "private"}}, "public", "tasks", "INSERT", false},
                    CoverCase{{{"event", "*"}, {"schema", "*"}}, "public", "tasks", "INSERT", true}));

TEST(Bindings, RefuseWhatCannotBeSubscribed) {
  // Each message is a fragment that has to appear in the error text. A missing table is fine by
  // itself, but not together with a filter, because the filter's column belongs to one particular
  // table.
  const std::vector<std::pair<json, const char*>> cases = {
      {{{{"event", "TRUNCATE"}, {"schema", "public"}, {"table", "tasks"}}}, "event must be one of"},
      {{{{"event", "*"}, {"table", "tasks"}}}, "schema is required"},
      {{{{"event", "*"}, {"schema", "public"}, {"table", "tasks"}, {"filter", "actor_id=like.x"}}}, "Error parsing `filter`"},
      {{{{"event", "*"}, {"schema", "public"}, {"filter", "actor_id=eq.x"}}}, "a filter needs one schema and one table"},
      {{{{"event", "*"}, {"schema", "public"}, {"table", 7}}}, "table must be a text"},
      {{"not an object"}, "must be an object"},
  };
  for (const auto& [sent, message] : cases) {
    // Written out instead of EXPECT_THROW because the message is checked as well. ADD_FAILURE
    // records an accepted binding and lets the remaining cases run.
    try {
      (void)bindings_of(sent);
      ADD_FAILURE() << "accepted " << sent.dump();
    } catch (const BindingError& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr(message));
    }
  }
}

}  // namespace
}  // namespace localbase::realtime
