#pragma once
// Verification of minisign signatures (Ed25519, legacy and pre-hashed forms) against a public key.
// Both the key and the signature travel as the base64 of their whole file text, as the update feed
// and the build setting carry them.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rookwise_lib::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Throws std::runtime_error when the text is not a minisign public key.
[[nodiscard]] MinisignPublicKey parse_minisign_public_key(std::string_view base64_key_file);

// Throws std::runtime_error saying why the signature does not verify (wrong key, altered data,
// altered trusted comment, malformed text). Returns the trusted comment on success.
std::string verify_minisign(std::span<const std::uint8_t> data, std::string_view base64_signature_file,
                            const MinisignPublicKey& public_key);

}  // namespace rookwise_lib::updater
