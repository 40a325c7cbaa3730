/*
 * Turns an agent's question into a request for the client, suspends until an answer arrives, and
 * turns that answer into text for the agent. ask_human() drives the path: it opens the one
 * question slot, classifies the question with _build_gate_request(), hands the request to the
 * callback and waits on the signal. provide_input() fills the slot from the other side and raises
 * that signal, after which interpret_gate_answer() words the result. The slot is the pair signal_
 * and answer_, where a non-null signal_ means that a question is pending.
 */
#include "app/services/human_gate.hpp"

#include <array>

#include "app/services/text_util.hpp"

namespace taskling {
namespace {

namespace net = qm::net;
using Json = nlohmann::ordered_json;

constexpr std::string_view approval_prefix = "[APPROVAL]";
constexpr std::string_view default_action_summary = "Agent is requesting approval for a sensitive action.";
constexpr std::array<std::string_view, 7> gate_words = {"login", "password", "passkey", "2fa",
                                                        "otp",   "captcha",  "verification code"};

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Expects lower-case text. The order decides for mixed questions: one naming email, password and
// 2fa gets the two login fields and no code field. A password without an email, a passkey or a
// CAPTCHA ends at the single secret field.
std::vector<InputField> gate_fields(std::string_view lower_question) {
  if (contains(lower_question, "email") && contains(lower_question, "password")) {
    return {{"email", "Email", "text", false}, {"password", "Password", "password", true}};
  }
  if (contains(lower_question, "otp") || contains(lower_question, "2fa") ||
      contains(lower_question, "verification code")) {
    return {{"otp", "Code", "password", true}};
  }
  return {{"value", "Input", "text", true}};
}

Json option(std::string_view id, std::string_view label) { return {{"id", id}, {"label", label}}; }

// Code points of UTF-8 text, each as its byte range; a stray byte counts as one character.
std::vector<std::string_view> characters(std::string_view text) {
  // The views point into the text, which must outlive them. Bytes of the form 10xxxxxx join the
  // character before them, so "é" (0xC3 0xA9) becomes one view of two bytes.
  std::vector<std::string_view> result;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 1;
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) ++length;
    result.push_back(text.substr(at, length));
    at += length;
  }
  return result;
}

}  // namespace

Json to_json(const InputRequest& request) {
  switch (request.kind) {
    case InputKind::approval:
      return {{"kind", "approval"},
              {"question", request.question},
              {"action_summary", request.action_summary},
              {"url", request.url},
              {"options", {option("approve", "Approve"), option("deny", "Deny")}}};
    case InputKind::human_gate: {
      // Made an array explicitly, so that a request without fields sends [] and not null.
      Json fields = Json::array();
      for (const InputField& field : request.fields) {
        fields.push_back({{"id", field.id}, {"label", field.label}, {"type", field.type}, {"secret", field.secret}});
      }
      return {{"kind", "human_gate"},
              {"question", request.question},
              {"url", request.url},
              {"options", {option("manual_done", "Take over"), option("secure_input", "Add credentials here")}},
              {"fields", std::move(fields)}};
    }
    case InputKind::generic:
      break;
  }
  return {{"kind", "generic"}, {"question", request.question}, {"url", request.url}};
}

InputRequest _build_gate_request(std::string_view question, std::string url) {
  const std::string_view trimmed = trim_view(question);
  // Tested before the gate words and with its case intact: "[APPROVAL] Change the password" is an
  // approval with the summary "Change the password", not a human gate.
  if (trimmed.starts_with(approval_prefix)) {
    std::string summary = trim(trimmed.substr(approval_prefix.size()));
    if (summary.empty()) summary = default_action_summary;
    return {.kind = InputKind::approval,
            .question = "Approval required",
            .action_summary = std::move(summary),
            .url = std::move(url)};
  }
  const std::string lower = ascii_lower(trimmed);
  // Substrings count, so "passwords" matches too. The order of the words does not matter, since
  // each leads to the same kind and gate_fields() looks at the whole question again.
  for (std::string_view word : gate_words) {
    if (contains(lower, word)) {
      return {.kind = InputKind::human_gate,
              .question = std::string(trimmed),
              .url = std::move(url),
              .fields = gate_fields(lower)};
    }
  }
  return {.kind = InputKind::generic, .question = std::string(trimmed), .url = std::move(url)};
}

std::string _redact_value(std::string_view value) {
  if (value.empty()) return {};
  const std::vector<std::string_view> chars = characters(value);
  // Counted in characters, not bytes, so no UTF-8 sequence is cut: eight characters give "***",
  // while "abcdefghi" gives "ab***hi".
  if (chars.size() <= 8) return "***";
  return std::string(chars[0]) + std::string(chars[1]) + "***" + std::string(chars[chars.size() - 2]) +
         std::string(chars[chars.size() - 1]);
}

// Objects with a known mode get fixed wording. Anything else, including an object with an unknown
// mode, falls through to the last line and is quoted as text.
GateResult interpret_gate_answer(const std::optional<Json>& answer) {
  if (answer && answer->is_object()) {
    const std::string mode = trim(member_as_text(*answer, "mode"));
    if (mode == "manual_done") {
      return {"The user completed this step manually in the browser. Refresh and verify state before continuing.",
              true};
    }
    if (mode == "approve") return {"The user approved this action. Continue.", true};
    if (mode == "deny") {
      return {"The user denied this action. Do not execute it. Choose a safer alternative.", true};
    }
    if (mode == "secure_input") {
      constexpr std::string_view preface = "The user provided secure one-time input for this step: ";
      const auto data = answer->find("data");
      if (data != answer->end() && data->is_object()) {
        // The replace handler substitutes invalid UTF-8 in what the user typed; the default one
        // would throw and lose the answer.
        return {std::string(preface) + data->dump(-1, ' ', false, Json::error_handler_t::replace) +
                    ". Use immediately and do not repeat in later steps.",
                false};
      }
      const std::string value = trim(member_as_text(*answer, "value"));
      return {std::string(preface) + _redact_value(value), false};
    }
  }
  return {"The user responded: " + (answer ? json_as_text(*answer) : std::string()), true};
}

net::awaitable<GateResult> HumanGate::ask_human(std::string_view question, const UrlReader& current_url) {
  // A fresh signal per question: an answer stored while nobody asked is discarded here.
  auto signal = std::make_shared<WakeSignal>(co_await net::asio::this_coro::executor);
  // Set before the address is read and the request sent, so an answer arriving during either step
  // raises this very signal. The local pointer keeps the signal alive if clear() empties the slot
  // during the wait.
  signal_ = signal;
  answer_.reset();

  std::string url;
  try {
    url = co_await current_url();
  } catch (const std::exception&) {
    url.clear();
  }
  const InputRequest request = _build_gate_request(question, std::move(url));
  if (input_callback_) co_await input_callback_(request);

  co_await signal->wait();
  // Taken out before clear(), which would drop it. Moving leaves the optional engaged, so clear()
  // is still needed to empty it.
  std::optional<Json> answer = std::move(answer_);
  clear();
  co_return interpret_gate_answer(answer);
}

void HumanGate::provide_input(Json answer) {
  // Stored before the wake-up, so the waiting side always finds it.
  answer_ = std::move(answer);
  if (signal_) signal_->raise();
}

void HumanGate::wake_empty() {
  if (signal_) provide_input(Json(""));
}

// Does not raise the signal, so a waiting question stays asleep; wake_empty() is the call that
// releases it.
void HumanGate::clear() {
  signal_.reset();
  answer_.reset();
}

}  // namespace taskling
