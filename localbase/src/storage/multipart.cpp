/*
 * Splits a multipart/form-data body into its parts. form_boundary takes the boundary from the
 * Content-Type header, and parse_form_data then walks the body from one boundary to the next,
 * using parameter to read the field name and file name out of each part's headers. Part data is
 * not copied: it is a view into the body, which must outlive the returned parts.
 */
#include "storage/multipart.hpp"

#include <stdexcept>

#include "qm/net/http.hpp"

namespace localbase::storage {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of a `key=value` or `key="value"` parameter after the first ';' of a header value.
std::optional<std::string> parameter(std::string_view value, std::string_view key) {
  // Without a ';' this is npos, which fails the loop condition, so a bare value has no parameters.
  // At the top of each round `i` stands on a ';'.
  std::size_t i = value.find(';');
  while (i < value.size()) {
    ++i;
    const std::size_t equals = value.find_first_of("=;", i);
    if (equals == std::string_view::npos) return std::nullopt;
    // A piece without '=' is skipped: in "a; b; name=x" the search meets the ';' after "b" first
    // and starts again from there.
    if (value[equals] == ';') {
      i = equals;
      continue;
    }
    const std::string_view name = trim(value.substr(i, equals - i));
    i = equals + 1;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string found;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // A backslash makes the next character literal, so "a\"b" inside quotes reads as a"b and
        // the inner quote does not end the value.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        found += value[i];
      }
      // The search resumes at the closing quote, so a ';' inside the quotes, as in name="a;b",
      // does not split the value.
      i = value.find(';', i);
    } else {
      const std::size_t end = value.find(';', i);
      found = std::string(trim(value.substr(i, end == std::string_view::npos ? end : end - i)));
      i = end;
    }
    if (qm::net::iequals(name, key)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> form_boundary(std::string_view content_type) {
  const std::string_view type = trim(content_type.substr(0, content_type.find(';')));
  if (!qm::net::iequals(type, "multipart/form-data")) return std::nullopt;
  auto boundary = parameter(content_type, "boundary");
  if (!boundary || boundary->empty()) return std::nullopt;
  return boundary;
}

std::vector<FormPart> parse_form_data(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  // The line end before a boundary belongs to the boundary and not to the data, so it is part of
  // what is searched for.
  const std::string next_delimiter = "\r\n" + delimiter;
  // A body that opens with the boundary has no line end before it, hence the shorter length here.
  std::size_t position = delimiter.size();
  if (!body.starts_with(delimiter)) {  // text before the first part is a preamble to skip
    const std::size_t first = body.find(next_delimiter);
    if (first == std::string_view::npos) throw std::invalid_argument("the form has no part boundary");
    position = first + next_delimiter.size();
  }

  std::vector<FormPart> parts;
  while (true) {
    // `position` is just past a boundary on each round. "--" there marks the closing one, and
    // whatever follows it is ignored; a form that holds only the closing boundary gives no parts.
    if (body.substr(position, 2) == "--") return parts;
    if (body.substr(position, 2) != "\r\n") throw std::invalid_argument("a part boundary is not followed by a line end");
    position += 2;
    const std::size_t headers_end = body.find("\r\n\r\n", position);
    if (headers_end == std::string_view::npos) throw std::invalid_argument("a form part's headers never end");

    FormPart part;
    bool has_disposition = false;
    std::string_view headers = body.substr(position, headers_end - position);
    while (!headers.empty()) {
      const std::size_t line_end = headers.find("\r\n");
      const std::string_view line = headers.substr(0, line_end);
      // The last header line has no line end of its own, as headers_end cut it off, so the rest
      // becomes empty and the loop stops.
      headers = line_end == std::string_view::npos ? std::string_view() : headers.substr(line_end + 2);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) throw std::invalid_argument("a form part has a header line without ':'");
      const std::string_view name = trim(line.substr(0, colon));
      const std::string_view value = trim(line.substr(colon + 1));
      if (qm::net::iequals(name, "Content-Disposition")) {
        has_disposition = true;
        // A missing name becomes "", while a missing filename stays unset, which tells a plain
        // field from a file.
        part.name = parameter(value, "name").value_or("");
        part.filename = parameter(value, "filename");
      } else if (qm::net::iequals(name, "Content-Type")) {
        part.content_type = std::string(value);
      }
    }
    if (!has_disposition) throw std::invalid_argument("a form part has no Content-Disposition");

    // Skips the four characters of the blank line. If the next boundary follows at once, data_end
    // equals data_start and the part is empty.
    const std::size_t data_start = headers_end + 4;
    const std::size_t data_end = body.find(next_delimiter, data_start);
    if (data_end == std::string_view::npos) throw std::invalid_argument("the form's closing boundary is missing");
    part.data = body.substr(data_start, data_end - data_start);
    parts.push_back(std::move(part));
    position = data_end + next_delimiter.size();
  }
}

}  // namespace localbase::storage
