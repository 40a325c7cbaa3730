#pragma once
// A refusal of the sign-in service: the HTTP status, the machine-readable code the client keys
// on (auth-js reads it from "code" when the answer carries X-Supabase-Api-Version), and a
// message for people.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace localbase {

class AuthError : public std::runtime_error {
 public:
  AuthError(int status, std::string code, const std::string& message,
            nlohmann::json extra = nlohmann::json::object())
      : std::runtime_error(message), status_(status), code_(std::move(code)), extra_(std::move(extra)) {}
  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& code() const { return code_; }
  // Further fields of the error body, e.g. {"weak_password": {"reasons": [...]}}.
  [[nodiscard]] const nlohmann::json& extra() const { return extra_; }

 private:
  int status_;
  std::string code_;
  nlohmann::json extra_;
};

}  // namespace localbase
