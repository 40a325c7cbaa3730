/*
 * Checks how a query string is parsed and then turned into SQL. parse_rest_query knows no table,
 * so it judges only the form of the text; the statement builders take a TableInfo and check the
 * column names against it. Values travel beside the SQL as parameters. Both stages report through
 * RestError, and its code tells them apart.
 */
#include <gtest/gtest.h>

#include "qm/net/http.hpp"
#include "rest/query.hpp"
#include "rest/rest_error.hpp"
#include "rest/statements.hpp"

namespace {

using namespace localbase;

TEST(RestQuery, ReadsTheFormsTheClientBuilds) {
  // select, order, limit and offset have meanings of their own, and the other five keys become
  // filters in the order they stand. The id list decodes to (a,"b,c"), where the quotes keep the
  // second comma inside a value.
  const auto query = parse_rest_query(
      "select=id,label:instruction,status&status=eq.sent&id=in.(a,%22b%2Cc%22)&note=not.is.null"
      "&instruction=ilike.*buy*&url=eq.https://x.example/a.b&order=created_at.desc.nullslast,id&limit=20&offset=5");
  ASSERT_EQ(query.select.size(), 3U);
  EXPECT_EQ(query.select[1].column, "instruction");
  EXPECT_EQ(query.select[1].alias, "label");
  ASSERT_EQ(query.filters.size(), 5U);
  EXPECT_EQ(query.filters[0].op, FilterOp::eq);
  EXPECT_EQ(query.filters[0].value, "sent");
  EXPECT_EQ(query.filters[1].values, (std::vector<std::string>{"a", "b,c"}));
  EXPECT_TRUE(query.filters[2].negated);
  EXPECT_EQ(query.filters[2].value, "null");
  // The client writes "*" as the wildcard, and it must arrive as the "%" that SQL patterns use.
  EXPECT_EQ(query.filters[3].value, "%buy%");
  EXPECT_EQ(query.filters[4].value, "https://x.example/a.b") << "only the first dot ends the operator";
  ASSERT_EQ(query.order.size(), 2U);
  EXPECT_TRUE(query.order[0].descending);
  // PostgreSQL puts nulls first in a descending order, so nullslast has to survive the parsing to
  // have an effect.
  EXPECT_EQ(query.order[0].nulls_first, false);
  EXPECT_FALSE(query.order[1].descending);
  EXPECT_EQ(query.limit, 20);
  EXPECT_EQ(query.offset, 5);
}

TEST(RestQuery, RefusesWhatItWouldOtherwiseMisread) {
  // Embedded tables, JSON paths, casts and "or" groups are refused rather than skipped: a
  // condition dropped in silence would return more rows than the client asked for.
  for (const char* text : {"select=id,owner(name)", "select=data->x", "select=id::text", "id=eq", "id=between.1.2",
                           "flag=is.maybe", "id=in.a,b", "id=in.(a", "id=in.(a)b", "id=in.(a(b),c)",
                           "or=(a.eq.1,b.eq.2)", "limit=-1",
                           "limit=ten", "order=id.sideways", "=eq.1"}) {
    try {
      (void)parse_rest_query(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const RestError& error) {
      EXPECT_EQ(error.status(), 400) << text;
      EXPECT_EQ(error.code(), "PGRST100") << text;
    }
  }
}

// The elements of "in" lists as the hosted service reads them, sent as the client sends them
// (percent-encoded): quotes are literal unless they enclose a whole element.
TEST(RestQuery, ReadsInListElementsAsTheHostedServiceDoes) {
  // A quote counts as a delimiter when it opens an element and its partner closes it. In ("yes"
  // sir,x) text follows the second quote, so both quotes stay. A backslash escapes inside such
  // quotes and is an ordinary character elsewhere. Spaces are kept except directly after the
  // opening parenthesis, and () is an empty list while ("",x) holds an empty text.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"(a,b)", {"a", "b"}},
      {R"((He said "yes",other))", {R"(He said "yes")", "other"}},
      {R"(("a,b",c))", {"a,b", "c"}},
      {R"(("say \"hi\"",x))", {R"(say "hi")", "x"}},
      {R"(("back\\slash"))", {R"(back\slash)"}},
      {R"((back\slash))", {R"(back\slash)"}},
      {R"(("yes" sir,x))", {R"("yes" sir)", "x"}},
      {R"(("a))", {R"("a)"}},
      {R"((x,"y))", {"x", R"("y)"}},
      {R"((a"b"))", {R"(a"b")"}},
      {R"(("",x))", {"", "x"}},
      {"(a,,b)", {"a", "", "b"}},
      {"( a, b )", {"a", " b "}},
      {"()", {}},
  };
  for (const auto& [list, values] : cases) {
    SCOPED_TRACE(list);
    const auto query = parse_rest_query("v=in." + qm::net::percent_encode(list));
    ASSERT_EQ(query.filters.size(), 1U);
    EXPECT_EQ(query.filters[0].values, values);
  }
}

// The columns listed here are the ones a statement may name; the tests use "secret" and "owner" as
// names outside the list.
const TableInfo tasks{"tasks", {"id", "status", "instruction", "created_at"}};

TEST(RestStatements, ValuesTravelAsParametersAndNamesAreChecked) {
  const std::string hostile = "x'); drop table tasks; --";
  const auto query = parse_rest_query("select=id&status=eq." + qm::net::percent_encode(hostile) + "&limit=3");
  const Statement statement = select_statement(tasks, query);
  EXPECT_EQ(statement.sql.find("drop table"), std::string::npos);
  // The value appears unchanged as a parameter, quote and all. The limit is a parameter too, sent
  // as text after the filter's value.
  EXPECT_EQ(statement.params, (std::vector<PgParam>{hostile, "3"}));

  // These texts parse without trouble, and the unknown name is noticed when the statement is
  // built. 42703 is PostgreSQL's own code for an undefined column.
  for (const char* unknown : {"select=secret", "secret=eq.1", "order=secret"}) {
    try {
      (void)select_statement(tasks, parse_rest_query(unknown));
      ADD_FAILURE() << unknown << " was accepted";
    } catch (const RestError& error) {
      EXPECT_EQ(error.code(), "42703") << unknown;
    }
  }
  // The column names of a write are checked too, and one unknown name beside a known one is enough
  // to refuse it.
  EXPECT_THROW((void)insert_statement(tasks, {}, "[{}]", {"id", "secret"}, true), RestError);
  EXPECT_THROW((void)update_statement(tasks, {}, "{}", {"owner"}, true), RestError);
}

TEST(RestStatements, QuotesIdentifiers) {
  EXPECT_EQ(quote_identifier("tasks"), "\"tasks\"");
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
}

TEST(RestStatements, InListsBecomeOneArrayParameter) {
  const auto statement = select_statement(tasks, parse_rest_query("status=in.(sent,%22a%5C%22b%22)"));
  ASSERT_EQ(statement.params.size(), 1U);
  // The list travels as one PostgreSQL array literal, however many values it has. The second
  // element decodes to a"b, and its quote is escaped again for the literal.
  EXPECT_EQ(statement.params[0], R"({"sent","a\"b"})");
}

}  // namespace
