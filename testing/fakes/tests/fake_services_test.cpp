// The fakes themselves, over real sockets: later suites rely on these rules of the control API.

#include <gtest/gtest.h>

#include "qm/fakes/fake_services_client.hpp"
#include "qm/testing/raw_http.hpp"

namespace qm::fakes {
namespace {

// GoogleTest builds a new fixture for each test, so every test has its own server process, with
// empty queues and no records left by another.
class FakeServicesTest : public ::testing::Test {
 protected:
  FakeServicesProcess fakes_;

  testing::HttpReply get(std::string_view target) {
    auto reply = testing::http_request(fakes_.port(), "GET", target);
    if (!reply) throw std::runtime_error("no answer");
    return *reply;
  }
};

// Both replies fit the same path, so only queue order decides which comes first. Each has the
// default times of 1, which leaves the third request without a match.
TEST_F(FakeServicesTest, RepliesComeOutInTheOrderTheyWereScriptedAndThenRunOut) {
  fakes_.script("images", {.body = "first"});
  fakes_.script("images", {.status = 404, .body = "second"});
  EXPECT_EQ(get("/images/a").body, "first");
  EXPECT_EQ(get("/images/a").status, 404);
  const testing::HttpReply exhausted = get("/images/a");
  EXPECT_EQ(exhausted.status, 500);
  EXPECT_NE(exhausted.body.find("nothing scripted for images"), std::string::npos);
}

TEST_F(FakeServicesTest, PathBoundRepliesServeOnlyTheirPathAndTimesZeroServesForever) {
  fakes_.script("images", {.headers = {{"content-type", "image/gif"}}, .body = "gif", .path = "/images/b.gif", .times = 0});
  fakes_.script("images", {.body = "any"});
  // The bound entry is first in the queue but its path differs, so the search passes over it and
  // takes the second.
  EXPECT_EQ(get("/images/a.png").body, "any");
  // Three requests in a row show that an entry with times 0 is not removed.
  for (int i = 0; i < 3; ++i) {
    const testing::HttpReply reply = get("/images/b.gif");
    EXPECT_EQ(reply.body, "gif");
    EXPECT_EQ(reply.header("content-type"), "image/gif");
  }
}

TEST_F(FakeServicesTest, RecordsEveryRequestPerServiceWithHeadersAndBinaryBodiesIntact) {
  // The length is given because the bytes include a NUL, where a string built from the literal
  // alone would end.
  const std::string binary("\x89PNG\0\xff", 6);
  fakes_.script("images", {.body = binary});
  EXPECT_EQ(get("/images/x.png").body, binary);
  fakes_.script("tavily", Reply::json({{"results", nlohmann::json::array()}}));
  (void)testing::http_request(fakes_.port(), "POST", "/search?x=1", {"X-Check: yes"}, R"({"query": "q"})");

  const auto recorded = fakes_.requests("tavily");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].path, "/search");
  EXPECT_EQ(recorded[0].query, "x=1");
  EXPECT_EQ(recorded[0].header("x-check"), "yes");
  EXPECT_EQ(recorded[0].json()["query"], "q");
  // Records are kept per service: the /search request does not appear here, and control calls are
  // not recorded.
  EXPECT_EQ(fakes_.requests("images").size(), 1u);

  fakes_.reset();
  EXPECT_TRUE(fakes_.requests("tavily").empty());
  EXPECT_EQ(get("/images/x.png").status, 500);
}

TEST_F(FakeServicesTest, UnknownPathsAndBadScriptsAreRefusedClearly) {
  EXPECT_EQ(get("/v2/elsewhere").status, 404);
  // A refused request is still recorded, under "unknown".
  EXPECT_EQ(fakes_.requests("unknown").size(), 1u);
  // "mail" is not a known service, so the server answers 400 and the client turns that into an
  // exception.
  EXPECT_THROW(fakes_.script("mail", {}), std::runtime_error);
}

}  // namespace
}  // namespace qm::fakes
