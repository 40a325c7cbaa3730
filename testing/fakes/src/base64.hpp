#pragma once
// Standard base64 for carrying binary bodies through the control API's JSON.

#include <optional>
#include <string>
#include <string_view>

namespace qm::fakes {

[[nodiscard]] std::string encode_base64(std::string_view bytes);
// Nothing when the text is not base64.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

}  // namespace qm::fakes
