// risk_score on a table of instructions: the notes each wording raises, and the score they add up to.

#include "hosted_database.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace quillomark::testing {
namespace {

using nlohmann::json;

class RiskScoreTest : public HostedDatabaseTest {};

// The expected scores follow from the levels: high counts 40, medium 20 and low 10, so "Download
// the March invoice" gives 40+20=60. An access is noted once however many words point to it: "pay
// the invoice" adds a single payments note.
TEST_F(RiskScoreTest, WordingMapsToNotesAndScore) {
  struct Case {
    std::string instruction;
    std::vector<std::pair<std::string, std::string>> notes;  // access, level; in the answer's order
    int score;
  };
  // Near misses stand beside real hits: "In order to" raises nothing while "Order a pizza" does,
  // and upper-case "DELETE" counts like lower case.
  const std::vector<Case> cases = {
      {"What is the capital of Peru?", {}, 0},
      {"", {}, 0},
      {"Buy two tickets for Friday", {{"Payments and billing", "high"}}, 40},
      {"In order to compare them, open both pages", {}, 0},
      {"Order a pizza", {{"Payments and billing", "high"}}, 40},
      {"DELETE the old drafts", {{"Deletes data", "high"}}, 40},
      {"Change my password on the forum", {{"Account settings", "high"}}, 40},
      {"Reply to Anna's e-mail", {{"Sends messages as you", "medium"}}, 20},
      {"Fill in the form with my address", {{"Personal information", "medium"}}, 20},
      {"Download the March invoice", {{"Payments and billing", "high"}, {"Downloads or uploads files", "medium"}}, 60},
      {"Book an appointment at the dentist", {{"Bookings and reservations", "medium"}}, 20},
      {"Log in and check my inbox", {{"Uses your signed-in accounts", "low"}}, 10},
      {"Passwordless", {}, 0},  // whole words only
      {"Sign in, pay the invoice, delete the card, change my email and send a message to support",
       {{"Payments and billing", "high"},
        {"Deletes data", "high"},
        {"Account settings", "high"},
        {"Sends messages as you", "medium"},
        {"Uses your signed-in accounts", "low"}},
       100},  // 40+40+40+20+10, capped
  };
  const auto ada = create_user("ada@example.com");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instruction);
    // The answer arrives as one JSON text value. The empty instruction is sent as empty text, not
    // as NULL, and must still give an answer.
    const auto answer = json::parse(as_user(ada, "select public.risk_score($1)", {c.instruction}).scalar());
    std::vector<std::pair<std::string, std::string>> notes;
    for (const auto& note : answer.at("notes")) notes.emplace_back(note.at("access"), note.at("risk_level"));
    // Vectors compare element by element, so the order of the notes is tested as well as their
    // content.
    EXPECT_EQ(notes, c.notes);
    EXPECT_EQ(answer.at("score"), c.score);
  }
}

// Feeds the output of risk_score straight into update_task, so a change in the shape of either one
// shows up here.
TEST_F(RiskScoreTest, ItsNotesAreStorableOnATask) {
  const auto ada = create_user("ada@example.com");
  const auto task = as_user(ada, "select id from public.create_task('Pay the rent and send the receipt')").scalar();
  // The alias s also names the function's single jsonb column, which is why s -> 'score' works. A
  // refusal throws and fails the test, and that is the only check on the notes.
  as_user(ada,
          "select public.update_task($1, jsonb_build_object('risk_score', s -> 'score', 'risk_notes', s -> 'notes')) "
          "from public.risk_score('Pay the rent and send the receipt') s",
          {task});
  // 60 fits one high and one medium note, 40+20.
  EXPECT_EQ(admin().exec("select risk_score::text from public.tasks where id = $1", {task}).scalar(), "60");
}

}  // namespace
}  // namespace quillomark::testing
