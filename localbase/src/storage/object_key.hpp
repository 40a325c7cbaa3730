#pragma once
// Which bucket ids and object names the file service accepts. Names are checked after the
// request path has been percent-decoded, so an encoded "..", an encoded slash or a second layer
// of encoding is judged by what it decodes to.

#include <optional>
#include <string>
#include <string_view>

namespace localbase::storage {

// Why the bucket id cannot be used, or nothing when it can.
[[nodiscard]] std::optional<std::string> bucket_id_fault(std::string_view bucket);

// Why the object name cannot be used, or nothing when it can. Accepted: the characters the hosted
// service accepts (ASCII letters, digits, and _ / ! - . * ' ( ) space & $ @ = ; : + , ?), at most
// 1024 bytes, relative, and no empty, "." or ".." segment.
[[nodiscard]] std::optional<std::string> object_name_fault(std::string_view name);

// Whether `id` is a UUID in the database's text form (lower-case hex).
[[nodiscard]] bool uuid_shaped(std::string_view id);

}  // namespace localbase::storage
