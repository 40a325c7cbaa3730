/*
 * Collects path items and named schemas from the routers and builds the OpenAPI document from them
 * on demand. add_operation() and add_schema() only fill the two stores; document() works on copies
 * of them, so the security entries it adds never flow back and a repeated call gives the same
 * result. Whatever is added after a call shows up only in the next document.
 */
#include "app/openapi.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "app/middleware/auth.hpp"

namespace taskling {

ApiDescription::ApiDescription(std::string title, std::string version)
    : title_(std::move(title)), version_(std::move(version)) {}

void ApiDescription::add_operation(const std::string& path, std::string_view method, Json operation) {
  std::string key(method);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A new path starts as null, on which contains() is false; the assignment below turns it into an
  // object. Keys are lower-cased, so "GET" and "get" count as the same method.
  Json& item = paths_[path];
  if (item.contains(key)) throw std::logic_error(key + " " + path + " is described twice");
  item[key] = std::move(operation);
}

// A second schema of the same name replaces the first silently, unlike a repeated operation.
void ApiDescription::add_schema(const std::string& name, Json schema) { schemas_[name] = std::move(schema); }

ApiDescription::Json ApiDescription::document() const {
  Json paths = paths_;
  Json schemas = schemas_;
  bool any_protected = false;
  for (auto& [path, item] : paths.items()) {
    if (is_unprotected_path(path)) continue;
    for (auto& [method, operation] : item.items()) {
      // An operation that states its own security (the task socket checks its token itself and
      // refuses with a close code, not a 401) is left as described.
      if (operation.contains("security")) continue;
      any_protected = true;
      operation["security"] = Json::array({{{"HTTPBearer", Json::array()}}});
      // Creates "responses" when the router gave none, and replaces a 401 it described itself.
      operation["responses"]["401"] = {
          {"description", "No access token (\"Missing auth token\") or one that is invalid or expired "
                          "(\"Invalid or expired token\")"},
          {"content", {{"application/json", {{"schema", {{"$ref", "#/components/schemas/AuthError"}}}}}}}};
    }
  }
  Json components = Json::object();
  if (any_protected) {
    schemas["AuthError"] = {{"type", "object"},
                            {"properties", {{"error", {{"type", "string"}}}}},
                            {"required", {"error"}}};
    components["securitySchemes"] = {
        {"HTTPBearer",
         {{"type", "http"}, {"scheme", "bearer"}, {"bearerFormat", "JWT"},
          {"description", "The signed-in user's access token from the hosted sign-in service"}}}};
  }
  if (!schemas.empty()) components["schemas"] = std::move(schemas);
  Json document = {{"openapi", "3.1.0"}, {"info", {{"title", title_}, {"version", version_}}}, {"paths", std::move(paths)}};
  if (!components.empty()) document["components"] = std::move(components);
  return document;
}

}  // namespace taskling
