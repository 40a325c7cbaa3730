#pragma once
// /rest/v1: the tables interface. Each request runs in one transaction (read-only for reads)
// under the role and claims of the caller's token, set exactly as the hosted gateway sets them,
// so the migrations' grants and row rules decide what it may see and change.

#include <string>
#include <string_view>

#include "postgres/connection.hpp"
#include "qm/net/http.hpp"
#include "rest/schema_cache.hpp"

namespace localbase {

class RestService {
 public:
  // `db` must be logged in as a role that can only switch to the API roles (authenticator).
  RestService(PgConnection& db, const SchemaCache& schema, std::string jwt_secret)
      : db_(db), schema_(schema), jwt_secret_(std::move(jwt_secret)) {}

  // `resource` is the path after /rest/v1/: a table or view, or rpc/<function>.
  [[nodiscard]] qm::net::Response handle(const qm::net::Request& request, std::string_view resource);

 private:
  PgConnection& db_;
  const SchemaCache& schema_;
  std::string jwt_secret_;
};

}  // namespace localbase
