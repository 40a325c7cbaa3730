#include <gtest/gtest.h>

#include <string>

#include "app/llm/proxied_llm.hpp"

namespace taskling {
namespace {

TEST(ExtractJsonTest, FindsTheFirstBalancedObjectWhereverTheModelPutIt) {
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
  };
  const Case cases[] = {
      {"fenced with json", "```json\n{\"a\": 1}\n```", R"({"a": 1})"},
      {"fenced without a language", "Here:\n```\n  {\"a\": 1}  \n```\nThanks", R"({"a": 1})"},
      {"fence taken before prose braces", "{not json} ```json\n{\"b\": 2}\n```", R"({"b": 2})"},
      {"prose before and after", R"(Result: {"a": "x}"} done)", R"({"a": "x}"})"},
      {"nested objects", R"(ok {"a": {"b": {}}, "c": 1} trailing })", R"({"a": {"b": {}}, "c": 1})"},
      {"escaped quotes and braces in strings", R"({"q": "say \"}{\" now", "n": "{"} tail)",
       R"({"q": "say \"}{\" now", "n": "{"})"},
      {"escaped backslash before a closing quote", R"({"p": "C:\\", "x": 1} more)", R"({"p": "C:\\", "x": 1})"},
      {"unclosed object comes back whole", R"(  Partial: {"a": {"b": 1}  )", R"(Partial: {"a": {"b": 1})"},
      {"array of objects is cut to the first", R"([{"a": 1}, {"a": 2}])", R"({"a": 1})"},
      {"no brace at all comes back trimmed", "  no json here\n", "no json here"},
      {"empty reply", "   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(_extract_json(c.reply), c.expected) << c.name;
}

}  // namespace
}  // namespace taskling
