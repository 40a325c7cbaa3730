#pragma once
// Signed links to objects: a token that lets whoever holds the link read one object until the
// token expires, without any other credential. The token is an HS256 JWT under the project's
// secret whose "url" claim names the object ("<bucket>/<name>").

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace localbase::storage {

// The link as the hosted service gives it, relative to /storage/v1:
// "/object/sign/<bucket>/<name>?token=<token>".
[[nodiscard]] std::string signed_link(std::string_view bucket, std::string_view name, std::int64_t expires_in,
                                      std::string_view secret, std::chrono::system_clock::time_point now);

// Throws StorageError (InvalidJWT: malformed, forged or expired; InvalidSignature: made for another
// object) unless `token` is a valid link token for this object.
void check_link_token(std::string_view token, std::string_view bucket, std::string_view name, std::string_view secret,
                      std::chrono::system_clock::time_point now);

}  // namespace localbase::storage
