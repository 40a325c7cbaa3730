#pragma once
// Failures of the file service in the hosted service's shape:
//   {"statusCode": "<status as text>", "error": "<code>", "message": "..."}
// sent with HTTP 400 for every client fault (the status the fault stands for is in "statusCode")
// and 500 for the service's own, as the hosted service answers.

#include <stdexcept>
#include <string>

#include "qm/net/http.hpp"

namespace localbase::storage {

class StorageError : public std::runtime_error {
 public:
  StorageError(int status, std::string code, const std::string& message)
      : std::runtime_error(message), status_(status), code_(std::move(code)) {}

  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::string& code() const { return code_; }
  [[nodiscard]] qm::net::Response response() const;

  static StorageError invalid_request(const std::string& message) { return {400, "InvalidRequest", message}; }
  static StorageError invalid_key(const std::string& name, const std::string& why) {
    return {400, "InvalidKey", "Invalid key: " + name + " (" + why + ")"};
  }
  static StorageError invalid_jwt(const std::string& message) { return {400, "InvalidJWT", message}; }
  static StorageError bucket_not_found() { return {404, "NoSuchBucket", "Bucket not found"}; }
  static StorageError object_not_found() { return {404, "not_found", "Object not found"}; }
  static StorageError denied(const std::string& message) { return {403, "Unauthorized", message}; }
  static StorageError duplicate() { return {409, "Duplicate", "The resource already exists"}; }

 private:
  int status_;
  std::string code_;
};

}  // namespace localbase::storage
