#pragma once
// /storage/v1: file storage as the hosted-service client uses it.
//   POST /object/<bucket>/<name>        upload ("x-upsert: true" replaces an existing object)
//   PUT  /object/<bucket>/<name>        replace an existing object
//   POST /object/sign/<bucket>/<name>   signed link, {"expiresIn": seconds} → {"signedURL"}
//   POST /object/sign/<bucket>          signed links, {"expiresIn", "paths": [...]}
//   GET  /object/sign/<bucket>/<name>?token=...   the object, for a valid link
// Rows of storage.objects are written and read under the caller's role and claims, so the
// migrations' object rules decide who may upload and who may have a link made; the bucket's size
// and type limits apply to every upload.

#include <filesystem>
#include <string>
#include <string_view>

#include "postgres/connection.hpp"
#include "qm/net/http.hpp"
#include "storage/object_files.hpp"

namespace localbase::storage {

class StorageService {
 public:
  // `requests` may only switch to the API roles (authenticator); `admin` reads buckets and serves
  // signed links, whose token is the only credential they carry.
  StorageService(PgConnection& requests, PgConnection& admin, std::string jwt_secret,
                 std::filesystem::path objects_folder);

  // `route` is the path after /storage/v1/, percent-decoded.
  [[nodiscard]] qm::net::Response handle(const qm::net::Request& request, std::string_view route);

 private:
  enum class Write { create, create_or_replace, replace };

  qm::net::Response upload(const qm::net::Request& request, const std::string& bucket, const std::string& name,
                           Write write);
  qm::net::Response sign_one(const qm::net::Request& request, const std::string& bucket, const std::string& name);
  qm::net::Response sign_many(const qm::net::Request& request, const std::string& bucket);
  qm::net::Response serve_signed(const qm::net::Request& request, const std::string& bucket, const std::string& name);

  PgConnection& requests_;
  PgConnection& admin_;
  std::string jwt_secret_;
  ObjectFiles files_;
};

}  // namespace localbase::storage
