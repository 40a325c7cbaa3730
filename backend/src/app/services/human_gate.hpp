#pragma once
// The agent's way to ask the user something while a browser task runs: the question becomes an
// InputRequest that the task socket shows the client, the run waits for the answer, and the
// answer becomes the text the agent reads. One question waits at a time per runner.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/services/wake_signal.hpp"
#include "qm/net/asio.hpp"

namespace taskling {

enum class InputKind { approval, human_gate, generic };

struct InputField {
  std::string id;
  std::string label;
  std::string type;  // "text" or "password"
  bool secret = false;

  bool operator==(const InputField&) const = default;
};

struct InputRequest {
  InputKind kind = InputKind::generic;
  std::string question;
  std::string action_summary;  // approval requests only
  std::string url;             // the agent's page when it asked; empty when unknown
  std::vector<InputField> fields;  // human-gate requests only

  bool operator==(const InputRequest&) const = default;
};

// The wire form, members in protocol order (without "type", which the socket puts first).
[[nodiscard]] nlohmann::ordered_json to_json(const InputRequest& request);

// Sorts the agent's question into an approval, a human gate (login, codes, CAPTCHAs) or a generic
// question, and picks the fields the user is offered.
[[nodiscard]] InputRequest _build_gate_request(std::string_view question, std::string url);

// Shows the agent enough of a secret value to recognise it, never the whole of it.
[[nodiscard]] std::string _redact_value(std::string_view value);

// The tool's answer for the agent: its text, and whether the agent keeps it in memory for later
// steps (false: it sees the text for the next step only, as for typed secrets).
struct GateResult {
  std::string text;
  bool keep_in_memory = true;

  bool operator==(const GateResult&) const = default;
};

// What the agent is told for the user's answer (nothing stands for no answer at all).
[[nodiscard]] GateResult interpret_gate_answer(const std::optional<nlohmann::ordered_json>& answer);

inline constexpr std::string_view ask_human_description =
    "Ask the human user for help. Use this when you encounter a login page, password field, passkey prompt, 2FA "
    "code, CAPTCHA, or any situation where you need the user to provide credentials or approve something. "
    "Describe clearly what you need them to do.";

class HumanGate {
 public:
  // Sends a request to the client and returns once it is sent.
  using InputCallback = std::function<qm::net::awaitable<void>(const InputRequest&)>;
  // Reads the address of the agent's current page; may throw.
  using UrlReader = std::function<qm::net::awaitable<std::string>()>;

  void set_input_callback(InputCallback callback) { input_callback_ = std::move(callback); }

  // Asks the user and waits, without a time limit, for provide_input() or wake_empty().
  qm::net::awaitable<GateResult> ask_human(std::string_view question, const UrlReader& current_url);

  // Stores the answer and wakes the waiting question; without one the answer waits, to be
  // discarded by the next question.
  void provide_input(nlohmann::ordered_json answer);
  // Answers the waiting question with the empty string, if one waits.
  void wake_empty();
  // Drops whatever the slot holds.
  void clear();

  [[nodiscard]] bool question_pending() const { return signal_ != nullptr; }

 private:
  InputCallback input_callback_;
  std::shared_ptr<WakeSignal> signal_;  // present only while a question waits
  std::optional<nlohmann::ordered_json> answer_;
};

}  // namespace taskling
