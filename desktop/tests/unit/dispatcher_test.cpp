/*
 * Sends calls through a Dispatcher and inspects the answers a Recorder collects. The tests follow
 * a call along its path: the access policy comes first, then a command registered by name, then
 * the fallback invoke handler, and finally a "not found" rejection. The last test covers the
 * Responder each call carries, which has to give one answer whatever its holder does.
 */
#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

namespace rookwise_lib {
namespace {

struct Recorder {
  std::vector<Responder::Answer> answers;
  // The callback keeps a pointer to this Recorder, so the Recorder has to outlive the calls it
  // makes.
  Invocation call(std::string command, nlohmann::json args = nlohmann::json::object()) {
    return Invocation{command, std::move(args),
                      Responder(command, [this](Responder::Answer answer) { answers.push_back(std::move(answer)); })};
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  AccessPolicy policy_{{{"test", {"main"}, {"granted", "granted_throws", "own_command", "granted_unregistered"}}},
                       {},
                       "^https://"};
  // Members are built in declaration order, so policy_ has to stay above the dispatcher built from
  // it.
  Dispatcher dispatcher_{policy_};
  Recorder recorder_;
  int handler_calls_ = 0;
};

TEST_F(DispatcherTest, ChecksThePolicyBeforeAnyHandler) {
  dispatcher_.add_command("refused", [this](const Invocation& call) {
    ++handler_calls_;
    call.respond.resolve(true);
  });
  dispatcher_.set_invoke_handler([this](const Invocation&) {
    ++handler_calls_;
    return true;
  });
  // The first command is registered but not in the policy; the second is in the policy, but for
  // main and not for popup. Both have to fail before a handler runs.
  dispatcher_.dispatch("main", recorder_.call("refused"));
  dispatcher_.dispatch("popup", recorder_.call("granted"));
  EXPECT_EQ(handler_calls_, 0);
  ASSERT_EQ(recorder_.answers.size(), 2u);
  for (const auto& answer : recorder_.answers) {
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.value.get<std::string>().find("not allowed"), std::string::npos);
  }
}

TEST_F(DispatcherTest, RoutesToPluginCommandsThenTheInvokeHandler) {
  dispatcher_.add_command("granted", [](const Invocation& call) { call.respond.resolve(call.args["n"]); });
  dispatcher_.set_invoke_handler([](const Invocation& call) {
    if (call.command != "own_command") return false;
    call.respond.resolve("own");
    return true;
  });
  dispatcher_.dispatch("main", recorder_.call("granted", {{"n", 7}}));
  dispatcher_.dispatch("main", recorder_.call("own_command"));
  // The policy allows this name, but no command is registered for it and the handler returns
  // false, so the dispatcher itself has to answer.
  dispatcher_.dispatch("main", recorder_.call("granted_unregistered"));
  ASSERT_EQ(recorder_.answers.size(), 3u);
  EXPECT_EQ(recorder_.answers[0].value, 7);
  EXPECT_EQ(recorder_.answers[1].value, "own");
  EXPECT_FALSE(recorder_.answers[2].ok);
  EXPECT_EQ(recorder_.answers[2].value, "Command granted_unregistered not found");
}

TEST_F(DispatcherTest, TurnsAHandlersExceptionIntoARejection) {
  dispatcher_.add_command("granted_throws", [](const Invocation&) { throw std::runtime_error("disk full"); });
  dispatcher_.dispatch("main", recorder_.call("granted_throws"));
  ASSERT_EQ(recorder_.answers.size(), 1u);
  EXPECT_FALSE(recorder_.answers[0].ok);
  EXPECT_EQ(recorder_.answers[0].value, "disk full");
}

TEST_F(DispatcherTest, RefusesToRegisterACommandTwice) {
  dispatcher_.add_command("granted", [](const Invocation&) {});
  EXPECT_THROW(dispatcher_.add_command("granted", [](const Invocation&) {}), std::logic_error);
}

TEST(ResponderTest, AnswersExactlyOnceAndNeverLeavesACallPending) {
  std::vector<Responder::Answer> answers;
  {
    // The inner scopes destroy the responders before the answers are counted, so an answer sent on
    // destruction is included.
    Responder responder("twice", [&](Responder::Answer answer) { answers.push_back(std::move(answer)); });
    responder.resolve(1);
    responder.reject("late");
  }
  {
    // Two holders go away unanswered, yet only one rejection may arrive: one answer from the first
    // block plus one from here makes two.
    Responder dropped("dropped", [&](Responder::Answer answer) { answers.push_back(std::move(answer)); });
    Responder copy = dropped;  // copies share the one answer
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].value, 1);
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].value, "Command dropped ended without an answer");
}

}  // namespace
}  // namespace rookwise_lib
