/*
 * Builds the HTTP reply for a StorageError: a 404 goes out as HTTP 400 with "404" in the body.
 */
#include "storage/storage_error.hpp"

#include <nlohmann/json.hpp>

namespace localbase::storage {

qm::net::Response StorageError::response() const {
  const nlohmann::json body = {
      {"statusCode", std::to_string(status_)}, {"error", code_}, {"code", code_}, {"message", what()}};
  return qm::net::Response::json(status_ >= 500 ? 500 : 400, body.dump());
}

}  // namespace localbase::storage
