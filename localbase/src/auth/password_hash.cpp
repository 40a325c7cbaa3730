#include "auth/password_hash.hpp"

#include <sodium.h>

#include <cstddef>
#include <stdexcept>

namespace localbase {
namespace {

// OWASP's first recommended Argon2id configuration (19 MiB, 2 passes, 1 lane). A hash holds
// localbase's one loop, so each sign-in pauses every other request for its duration; libsodium's
// "interactive" 64 MiB costs three times as much for little gain on a single-user machine. The
// parameters live in each stored hash, so changing them never locks anybody out.
constexpr unsigned long long ops_limit = 2;
constexpr std::size_t mem_limit = 19 * 1024 * 1024;

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

const std::string& decoy_hash() {
  static const std::string hash = hash_password("a password nobody has");
  return hash;
}

}  // namespace

std::string hash_password(std::string_view password) {
  ensure_sodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(), ops_limit, mem_limit,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("out of memory while hashing a password");
  }
  return hash;
}

bool password_matches(std::string_view stored_hash, std::string_view password) {
  ensure_sodium();
  const bool is_hash = stored_hash.starts_with("$argon2id$");
  const std::string hash(is_hash ? stored_hash : std::string_view(decoy_hash()));
  const bool matches = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  return is_hash && matches;
}

}  // namespace localbase
