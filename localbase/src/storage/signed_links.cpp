/*
 * Makes links that carry a signed token for one object, and checks such tokens. signed_link puts
 * the bucket and name into the token's "url" claim; check_link_token verifies the token, then
 * rebuilds the same text from the requested object and compares. Both must use the same secret and
 * object_url.
 */
#include "storage/signed_links.hpp"

#include "qm/jwt.hpp"
#include "storage/storage_error.hpp"

namespace localbase::storage {
namespace {

// A bucket id accepted by bucket_id_fault holds no '/', so the first slash ends the bucket and two
// different pairs cannot give the same text.
std::string object_url(std::string_view bucket, std::string_view name) {
  return std::string(bucket) + "/" + std::string(name);
}

}  // namespace

std::string signed_link(std::string_view bucket, std::string_view name, std::int64_t expires_in,
                        std::string_view secret, std::chrono::system_clock::time_point now) {
  const auto issued = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Times are whole seconds: issued at 1000 with expires_in 60, the token carries "exp" 1060.
  const std::string token =
      qm::jwt::sign_hs256({{"url", object_url(bucket, name)}, {"iat", issued}, {"exp", issued + expires_in}}, secret);
  return "/object/sign/" + object_url(bucket, name) + "?token=" + token;
}

void check_link_token(std::string_view token, std::string_view bucket, std::string_view name, std::string_view secret,
                      std::chrono::system_clock::time_point now) {
  const auto verified = qm::jwt::verify_hs256(token, secret, now);
  // Each failure throws, so the claims below are read only from a token whose signature held.
  switch (verified.failure) {
    case qm::jwt::Failure::none:
      break;
    case qm::jwt::Failure::expired:
      throw StorageError::invalid_jwt("jwt expired");
    case qm::jwt::Failure::signature:
      throw StorageError::invalid_jwt("invalid signature");
    case qm::jwt::Failure::malformed:
    case qm::jwt::Failure::algorithm:
      throw StorageError::invalid_jwt("jwt malformed: " + verified.reason);
  }
  // A link without an expiry would be valid for ever; this service never makes one.
  if (!verified.claims.contains("exp")) throw StorageError::invalid_jwt("the link's token has no expiry");
  const auto url = verified.claims.find("url");
  // The order matters: the claim must exist and be a string before get can read it without a JSON
  // type error.
  if (url == verified.claims.end() || !url->is_string() || url->get<std::string>() != object_url(bucket, name)) {
    throw StorageError(400, "InvalidSignature", "The url do not match the signature");
  }
}

}  // namespace localbase::storage
