#pragma once
// The service's OpenAPI description. Each router adds the operations it serves while the
// application is assembled; the document is then fixed.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace taskling {

class ApiDescription {
 public:
  using Json = nlohmann::ordered_json;

  ApiDescription(std::string title, std::string version);

  // `operation` is an OpenAPI Operation Object (summary, tags, parameters, responses, ...).
  // Throws std::logic_error when that method of that path is already described.
  void add_operation(const std::string& path, std::string_view method, Json operation);
  // A schema under components/schemas, for "$ref": "#/components/schemas/<name>".
  void add_schema(const std::string& name, Json schema);

  // The document. Operations on paths that need a token get the bearer requirement and the 401
  // answer, so routers describe only what is their own; an operation that states its own
  // "security" keeps it.
  [[nodiscard]] Json document() const;

 private:
  std::string title_;
  std::string version_;
  Json paths_ = Json::object();
  Json schemas_ = Json::object();
};

}  // namespace taskling
