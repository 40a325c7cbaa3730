#pragma once
// Plain HTTP message types shared by the server and the client, free of Beast so that callers
// compile quickly.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::net {

// Header fields in arrival order; names compare without regard to letter case.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> fields);

  // First value of the field, if present.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  [[nodiscard]] bool contains(std::string_view name) const { return get(name).has_value(); }
  // Replaces every field of that name with one.
  void set(std::string name, std::string value);
  // Appends a field, keeping earlier ones of the same name.
  void add(std::string name, std::string value);
  void remove(std::string_view name);

  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

[[nodiscard]] bool iequals(std::string_view a, std::string_view b);

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // target up to '?', not percent-decoded
  std::string query;   // after '?', raw
  Headers headers;
  std::string body;
  std::string remote_address;
  bool websocket_upgrade = false;
  // Values attached by middleware for the handlers (e.g. "user_id").
  std::map<std::string, std::string, std::less<>> context;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  // A body with its content type.
  [[nodiscard]] static Response text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
  [[nodiscard]] static Response json(int status, std::string json_text);
};

// Standard reason phrase for a status ("Not Found"); empty when unknown.
[[nodiscard]] std::string_view reason_phrase(int status);

// Decodes application/x-www-form-urlencoded text (percent escapes, '+' as a blank) into pairs in
// order. Malformed escapes are kept literally.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);
[[nodiscard]] std::string percent_decode(std::string_view text, bool plus_as_space);
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace qm::net
