#pragma once
// Standard base64 (RFC 4648 section 4, with padding), on OpenSSL's encoder.

#include <optional>
#include <string>
#include <string_view>

namespace qm::net {

[[nodiscard]] std::string encode_base64(std::string_view bytes);
// Nothing when the text is not base64.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

}  // namespace qm::net
