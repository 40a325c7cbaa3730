#pragma once
// A refusal of the tables interface, in the body the client reads: {code, message, details, hint}.

#include <optional>
#include <stdexcept>
#include <string>

namespace localbase {

class RestError : public std::runtime_error {
 public:
  RestError(int status, std::string code, const std::string& message, std::optional<std::string> details = {},
            std::optional<std::string> hint = {})
      : std::runtime_error(message),
        status_(status),
        code_(std::move(code)),
        details_(std::move(details)),
        hint_(std::move(hint)) {}
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& code() const { return code_; }
  [[nodiscard]] const std::optional<std::string>& details() const { return details_; }
  [[nodiscard]] const std::optional<std::string>& hint() const { return hint_; }

 private:
  int status_;
  std::string code_;
  std::optional<std::string> details_;
  std::optional<std::string> hint_;
};

// A request the parser cannot read (PGRST100, 400).
[[nodiscard]] inline RestError bad_query(const std::string& message, std::optional<std::string> details = {}) {
  return RestError(400, "PGRST100", message, std::move(details));
}

}  // namespace localbase
