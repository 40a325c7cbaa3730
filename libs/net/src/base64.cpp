/*
 * Converts between raw bytes and padded base64 in one OpenSSL call each way, sizing the output
 * buffer beforehand and trimming it to the real length afterwards.
 */
#include "qm/net/base64.hpp"

#include <openssl/evp.h>

namespace qm::net {

std::string encode_base64(std::string_view bytes) {
  // Each started group of three bytes gives four characters: 4 bytes make 4 * ((4 + 2) / 3) = 8.
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string decoded(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts the bytes that the padding stands for; they are not data.
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  // For "TQ==" the decoder reports 3 bytes; taking off 2 for the padding leaves the single byte
  // "M".
  decoded.resize(static_cast<std::size_t>(length) - padding);
  return decoded;
}

}  // namespace qm::net
