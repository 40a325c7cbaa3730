#pragma once
// Passwords are kept only as Argon2id hashes (libsodium's self-describing "$argon2id$…" text, salt
// and cost included), so a copy of the database does not give them away.

#include <string>
#include <string_view>

namespace localbase {

[[nodiscard]] std::string hash_password(std::string_view password);
// False for a wrong password and for a stored value that is not such a hash (an invited user who
// has not chosen a password yet). Takes as long for an unknown user as for a known one when
// called with an empty `stored_hash`, so timing does not tell which addresses have accounts.
[[nodiscard]] bool password_matches(std::string_view stored_hash, std::string_view password);

}  // namespace localbase
