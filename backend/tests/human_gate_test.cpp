// The agent's questions: how a question is sorted into a request, what the agent reads for each
// kind of answer, and the waiting slot between the run and the socket.

#include "app/services/human_gate.hpp"

#include <gtest/gtest.h>


namespace taskling {
namespace {

namespace net = qm::net;
using Json = nlohmann::ordered_json;

// The members are id, label, input type and whether the value is secret. This single field is the
// fallback for a question that needs the user but names neither a code nor an email with a
// password.
const std::vector<InputField> single_value = {{"value", "Input", "text", true}};
const std::vector<InputField> email_password = {{"email", "Email", "text", false},
                                                {"password", "Password", "password", true}};
const std::vector<InputField> code = {{"otp", "Code", "password", true}};

// The page address is not part of a case, because every case passes the same one and expects it
// back unchanged.
struct GateCase {
  std::string question;
  InputKind kind;
  std::string shown_question;
  std::string action_summary;
  std::vector<InputField> fields;
};

TEST(BuildGateRequest, SortsQuestions) {
  // The question is trimmed first, so blanks before [APPROVAL] do not hide the marker. The marker
  // counts only in upper case, while the other words match in either case: "[approval] enter the
  // password" is therefore sorted by "password" and becomes a human_gate. Email and password
  // together give two fields in a fixed order, whichever word comes first; password alone gives
  // the single field. "login" matches, but "Log in" with a blank does not and stays generic.
  const std::vector<GateCase> cases = {
      {"  [APPROVAL] Submit the order  ", InputKind::approval, "Approval required", "Submit the order", {}},
      {"[APPROVAL]", InputKind::approval, "Approval required",
       "Agent is requesting approval for a sensitive action.", {}},
      {"[APPROVAL]    ", InputKind::approval, "Approval required",
       "Agent is requesting approval for a sensitive action.", {}},
      {"[approval] Submit the order", InputKind::generic, "[approval] Submit the order", "", {}},
      {"[approval] enter the password", InputKind::human_gate, "[approval] enter the password", "", single_value},
      {"Please enter your Email and Password", InputKind::human_gate, "Please enter your Email and Password", "",
       email_password},
      {"Type the OTP sent to your phone", InputKind::human_gate, "Type the OTP sent to your phone", "", code},
      {"Enter the 2FA code", InputKind::human_gate, "Enter the 2FA code", "", code},
      {"What is the verification code?", InputKind::human_gate, "What is the verification code?", "", code},
      {"Please solve the CAPTCHA", InputKind::human_gate, "Please solve the CAPTCHA", "", single_value},
      {"Please log in: login page", InputKind::human_gate, "Please log in: login page", "", single_value},
      {"Use your passkey", InputKind::human_gate, "Use your passkey", "", single_value},
      // The words match inside longer ones: "footprint" holds "otp".
      {"Which footprint should I pick?", InputKind::human_gate, "Which footprint should I pick?", "", code},
      {"password for the email account", InputKind::human_gate, "password for the email account", "",
       email_password},
      {"\tWhich colour do you prefer?\n", InputKind::generic, "Which colour do you prefer?", "", {}},
      {"Log in please", InputKind::generic, "Log in please", "", {}},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.question);
    const InputRequest request = _build_gate_request(c.question, "https://example.test/");
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.question, c.shown_question);
    EXPECT_EQ(request.action_summary, c.action_summary);
    EXPECT_EQ(request.fields, c.fields);
    EXPECT_EQ(request.url, "https://example.test/");
  }
}

// Compares the dumped text, not the parsed values, so a change in member order fails as well. Each
// kind carries its own members: approval has action_summary and options, human_gate has options
// and fields, and generic has only the question and the address.
TEST(BuildGateRequest, WireFormHasEveryMemberInOrder) {
  EXPECT_EQ(to_json(_build_gate_request("[APPROVAL] Pay 5 EUR", "https://shop.test/")).dump(),
            R"({"kind":"approval","question":"Approval required","action_summary":"Pay 5 EUR",)"
            R"("url":"https://shop.test/","options":[{"id":"approve","label":"Approve"},)"
            R"({"id":"deny","label":"Deny"}]})");
  EXPECT_EQ(to_json(_build_gate_request("Email and password please", "")).dump(),
            R"({"kind":"human_gate","question":"Email and password please","url":"",)"
            R"("options":[{"id":"manual_done","label":"Take over"},{"id":"secure_input","label":"Add credentials here"}],)"
            R"("fields":[{"id":"email","label":"Email","type":"text","secret":false},)"
            R"({"id":"password","label":"Password","type":"password","secret":true}]})");
  EXPECT_EQ(to_json(_build_gate_request("Which size?", "about:blank")).dump(),
            R"({"kind":"generic","question":"Which size?","url":"about:blank"})");
}

TEST(RedactValue, KeepsOnlyTheEnds) {
  // Up to eight characters are masked whole, since showing two at each end would reveal half or
  // more of them; from nine on, both ends stay: "123456789" becomes "12***89". An empty value
  // stays empty rather than turning into a mask. The last case takes sixteen bytes but is only
  // eight characters, so a byte count would wrongly show its ends.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"a", "***"},
      {"12345678", "***"},
      {"123456789", "12***89"},
      {"hunter2pass", "hu***ss"},
      // Characters, not bytes: nine two-byte letters are longer than eight.
      {"ääääääääb", "ää***äb"},
      {"ääääääää", "***"},
  };
  for (const auto& [value, masked] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(_redact_value(value), masked);
  }
}

// An absent answer and a JSON null are separate inputs here, and both must read as empty text.
struct AnswerCase {
  std::string label;
  std::optional<Json> answer;
  std::string text;
  bool keep_in_memory;
};

TEST(InterpretGateAnswer, TellsTheAgentWhatTheUserDid) {
  // Only secure_input clears keep_in_memory. Its data object reaches the agent unmasked as JSON,
  // because the agent has to type it, while a bare value is trimmed and then masked: "  0123456789
  // " has ten characters left and becomes "01***89". Data that is no object is passed over in
  // favour of the value. The mode is trimmed but must match in case, so "APPROVE" falls through to
  // the generic reply, which quotes the whole answer as JSON.
  const std::vector<AnswerCase> cases = {
      {"manual", Json{{"mode", "manual_done"}},
       "The user completed this step manually in the browser. Refresh and verify state before continuing.", true},
      {"approve", Json{{"mode", "approve"}}, "The user approved this action. Continue.", true},
      {"mode is trimmed", Json{{"mode", " approve\n"}}, "The user approved this action. Continue.", true},
      {"deny", Json{{"mode", "deny"}},
       "The user denied this action. Do not execute it. Choose a safer alternative.", true},
      {"secure data in full, non-ASCII unescaped",
       Json::parse(R"({"mode":"secure_input","data":{"email":"zoë@example.test","password":"s3cret!"}})"),
       R"(The user provided secure one-time input for this step: {"email":"zoë@example.test","password":"s3cret!"}. Use immediately and do not repeat in later steps.)",
       false},
      {"secure ten-character value masked", Json{{"mode", "secure_input"}, {"value", "  0123456789 "}},
       "The user provided secure one-time input for this step: 01***89", false},
      {"secure eight-character value masked", Json{{"mode", "secure_input"}, {"value", "abcdefgh"}},
       "The user provided secure one-time input for this step: ***", false},
      {"secure data that is not an object falls back to the value",
       Json{{"mode", "secure_input"}, {"data", "x"}, {"value", "123456789"}},
       "The user provided secure one-time input for this step: 12***89", false},
      {"secure without value", Json{{"mode", "secure_input"}},
       "The user provided secure one-time input for this step: ", false},
      {"free text", Json("I've completed the action in the browser."),
       "The user responded: I've completed the action in the browser.", true},
      {"empty text", Json(""), "The user responded: ", true},
      {"no answer", std::nullopt, "The user responded: ", true},
      {"null", Json(nullptr), "The user responded: ", true},
      {"unknown mode", Json{{"mode", "later"}}, R"(The user responded: {"mode":"later"})", true},
      {"upper-case mode is no mode", Json{{"mode", "APPROVE"}}, R"(The user responded: {"mode":"APPROVE"})", true},
      {"number", Json(42), "The user responded: 42", true},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(interpret_gate_answer(c.answer), (GateResult{c.text, c.keep_in_memory}));
  }
}

// The slot between the run (which asks and waits) and the socket (which answers), on one loop.
class HumanGateSlot : public ::testing::Test {
 protected:
  // Asks on the loop; the test then answers from another coroutine, as the socket would.
  void ask(std::string question, HumanGate::UrlReader url_reader = [] { return read_url("https://site.test/"); }) {
    // The lambda owns the question and the URL reader, because ask() returns while the coroutine
    // is still waiting and its parameters are gone by then.
    net::asio::co_spawn(
        context_,
        [this, question = std::move(question), url_reader = std::move(url_reader)]() -> net::awaitable<void> {
          result_ = co_await gate_.ask_human(question, url_reader);
        },
        [](std::exception_ptr failure) {
          // Rethrown out of poll() so that a failing run fails the test; otherwise the exception
          // would be dropped here unnoticed.
          if (failure) std::rethrow_exception(failure);
        });
    // A context that ran out of work stays stopped, and poll() would then do nothing without the
    // restart. poll() runs what is ready and returns, whereas run() would block on a question that
    // nobody answers.
    context_.restart();
    context_.poll();
  }
  // Call it after answering and before reading result_: the waiting coroutine gets its turn on the
  // loop here.
  void settle() {
    context_.restart();
    context_.poll();
  }
  // Takes the address by value so that it lives in the coroutine's frame; the body starts only
  // when awaited, after the caller's temporary has gone.
  static net::awaitable<std::string> read_url(std::string url) { co_return url; }

  net::asio::io_context context_;
  HumanGate gate_;
  std::vector<InputRequest> sent_;
  // Empty while the question is open, which is how the tests tell a waiting run from an answered
  // one.
  std::optional<GateResult> result_;
};

TEST_F(HumanGateSlot, SendsTheRequestAndWaitsForTheAnswer) {
  gate_.set_input_callback([this](const InputRequest& request) -> net::awaitable<void> {
    sent_.push_back(request);
    // Makes the lambda a coroutine, as the callback has to return an awaitable.
    co_return;
  });
  // When this returns, the callback has run and the coroutine is parked on its answer.
  ask("Please enter the OTP");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].kind, InputKind::human_gate);
  EXPECT_EQ(sent_[0].url, "https://site.test/");
  EXPECT_TRUE(gate_.question_pending());
  EXPECT_FALSE(result_);

  // Passed as a data object, so the code must reach the agent in full and be kept out of its
  // memory.
  gate_.provide_input(Json{{"mode", "secure_input"}, {"data", {{"otp", "123456"}}}});
  settle();
  ASSERT_TRUE(result_);
  EXPECT_FALSE(result_->keep_in_memory);
  EXPECT_NE(result_->text.find(R"({"otp":"123456"})"), std::string::npos);
  EXPECT_FALSE(gate_.question_pending());
}

TEST_F(HumanGateSlot, AnAnswerWithoutQuestionIsDiscardedByTheNextQuestion) {
  // Given while no question is open; had it been stored for later, the next ask() would finish at
  // once with it.
  gate_.provide_input(Json("stale answer"));
  ask("Which size?");
  EXPECT_FALSE(result_) << "the stale answer must not answer a later question";
  gate_.provide_input(Json("large"));
  settle();
  ASSERT_TRUE(result_);
  EXPECT_EQ(result_->text, "The user responded: large");
}

TEST_F(HumanGateSlot, WakeEmptyAnswersWithNothing) {
  gate_.wake_empty();  // nothing waits: no effect
  ask("Which size?");
  EXPECT_FALSE(result_);
  gate_.wake_empty();
  settle();
  ASSERT_TRUE(result_);
  // The same result as for an absent answer: empty text that may be kept in memory.
  EXPECT_EQ(*result_, (GateResult{"The user responded: ", true}));
}

TEST_F(HumanGateSlot, WithoutCallbackTheQuestionStillWaits) {
  // No callback is set, so nobody is told of the question, yet it must open and accept an answer
  // as usual.
  ask("Which size?");
  EXPECT_TRUE(gate_.question_pending());
  EXPECT_FALSE(result_);
  gate_.provide_input(Json("small"));
  settle();
  EXPECT_TRUE(result_);
}

TEST_F(HumanGateSlot, AnUnreadablePageGivesAnEmptyAddress) {
  gate_.set_input_callback([this](const InputRequest& request) -> net::awaitable<void> {
    sent_.push_back(request);
    co_return;
  });
  ask("Which size?", []() -> net::awaitable<std::string> {
    throw std::runtime_error("page gone");
    // Never reached, but it makes the lambda a coroutine, so the exception is raised when the
    // address is awaited and not when the reader is called.
    co_return "";
  });
  ASSERT_EQ(sent_.size(), 1u);
  // The failed read must not end the run: the question still goes out, only without an address.
  EXPECT_EQ(sent_[0].url, "");
}

}  // namespace
}  // namespace taskling
