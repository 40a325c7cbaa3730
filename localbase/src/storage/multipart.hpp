#pragma once
// multipart/form-data bodies (RFC 7578), as browsers and the hosted-service client send uploads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localbase::storage {

struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // set for file fields
  std::string content_type;             // empty when the part names none
  std::string_view data;                // points into the parsed body
};

// The boundary of a "multipart/form-data; boundary=..." content type; nothing for other types.
[[nodiscard]] std::optional<std::string> form_boundary(std::string_view content_type);

// The parts in order. Throws std::invalid_argument saying what is malformed.
[[nodiscard]] std::vector<FormPart> parse_form_data(std::string_view body, std::string_view boundary);

}  // namespace localbase::storage
