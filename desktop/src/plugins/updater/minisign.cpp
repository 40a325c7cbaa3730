/*
 * Decodes minisign key and signature files and checks update data against them with libsodium.
 * Text passes through two layers of base64: the whole file is decoded first, then split into
 * lines, and the key or signature lines are decoded again. Verification checks the form, the key
 * id, the data signature and finally the signature over the trusted comment, and it returns that
 * comment only when all of them pass. Each failure throws with its own message.
 */
#include "plugins/updater/minisign.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace rookwise_lib::updater {
namespace {

// The trailing space belongs to the prefix, so the text cut off after it is exactly the comment
// that was signed.
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// sodium_init returns 1 when the library is already initialised, so repeated calls are fine and
// only a negative result is a failure.
void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::vector<std::uint8_t> base64_decode(std::string_view text, std::string_view what) {
  // Base64 turns four characters into at most three bytes, so the text's own length is always
  // enough room; the vector is cut to the real length afterwards.
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, decoding can stop at a foreign character and still report
  // success. Comparing end with the end of the text rejects such trailing data, while the listed
  // whitespace is skipped.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    throw std::runtime_error(std::string(what) + " is not valid base64");
  }
  out.resize(length);
  return out;
}

// Empty lines are kept, since the callers find fields by line position, but a final newline adds
// none: "a\r\n\nb\n" gives "a", "" and "b". A carriage return left in place would become part of
// the trusted comment's signed bytes.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

MinisignPublicKey parse_minisign_public_key(std::string_view base64_key_file) {
  ensure_sodium();
  const auto file = base64_decode(base64_key_file, "the update public key");
  const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  if (lines.size() < 2 || !starts_with(lines[0], "untrusted comment:")) {
    throw std::runtime_error("the update public key is not a minisign public key file (no untrusted comment line)");
  }
  const auto raw = base64_decode(lines[1], "the update public key's key line");
  // The 42 bytes are a two-byte algorithm mark, an eight-byte key id and the 32-byte key. The size
  // is tested first so that the indexing and the copies below stay in range.
  if (raw.size() != 2 + 8 + 32 || raw[0] != 'E' || raw[1] != 'd') {
    throw std::runtime_error("the update public key is not an Ed25519 minisign key");
  }
  MinisignPublicKey key;
  std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
  std::copy(raw.begin() + 10, raw.end(), key.key.begin());
  return key;
}

std::string verify_minisign(std::span<const std::uint8_t> data, std::string_view base64_signature_file,
                            const MinisignPublicKey& public_key) {
  ensure_sodium();
  const auto file = base64_decode(base64_signature_file, "the update signature");
  const auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
  // The lines are, in order, the untrusted comment, the signature, the trusted comment and the
  // global signature. Further lines are ignored, and nothing verifies the untrusted comment.
  if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], kTrustedCommentPrefix)) {
    throw std::runtime_error("the update signature is not a minisign signature file");
  }
  const auto signature = base64_decode(lines[1], "the update signature's signature line");
  // With a 64-byte Ed25519 signature this makes 74 bytes, the signature itself starting at byte
  // 10.
  if (signature.size() != 2 + 8 + crypto_sign_BYTES || signature[0] != 'E' ||
      (signature[1] != 'd' && signature[1] != 'D')) {
    throw std::runtime_error("the update signature uses an unknown minisign algorithm");
  }
  // The id only serves to tell a wrong key from altered data; a matching id proves nothing until
  // the signature check below succeeds.
  if (!std::equal(public_key.key_id.begin(), public_key.key_id.end(), signature.begin() + 2)) {
    throw std::runtime_error("the update was signed with a different key than this build trusts");
  }
  const std::uint8_t* ed25519 = signature.data() + 10;

  // "ED" signs the BLAKE2b-512 hash of the file, "Ed" (legacy) the file itself.
  int verified = -1;
  if (signature[1] == 'D') {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // The signer's message is the full 64-byte hash made without a key, so another length or a key
    // would make every signature fail.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(ed25519, hash.data(), hash.size(), public_key.key.data());
  } else {
    verified = crypto_sign_verify_detached(ed25519, data.data(), data.size(), public_key.key.data());
  }
  if (verified != 0) throw std::runtime_error("the update's signature does not match its content");

  // The global signature binds the trusted comment to this signature.
  const std::string trusted_comment = lines[2].substr(kTrustedCommentPrefix.size());
  const auto global = base64_decode(lines[3], "the update signature's trusted-comment signature");
  // The verify call takes a bare pointer and reads 64 bytes from it, so the length must be checked
  // first.
  if (global.size() != crypto_sign_BYTES) throw std::runtime_error("the update signature's trusted-comment signature is malformed");
  // The signed message is the 64 raw signature bytes followed by the comment, without the
  // algorithm mark or key id: a 20-byte comment gives 84 bytes.
  std::vector<std::uint8_t> signed_comment(ed25519, ed25519 + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  if (crypto_sign_verify_detached(global.data(), signed_comment.data(), signed_comment.size(),
                                  public_key.key.data()) != 0) {
    throw std::runtime_error("the update signature's trusted comment was altered");
  }
  return trusted_comment;
}

}  // namespace rookwise_lib::updater
