/*
 * Turns request paths into table keys and picks content types by extension. asset_key() drops the
 * query and fragment, decodes the escapes, and only then checks the characters and segments, so an
 * escaped form meets the same checks as a plain one. Both functions are pure and hold no state.
 */
#include "assets/asset_source.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace rookwise_lib {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> asset_key(std::string_view request_path) {
  const std::size_t end = request_path.find_first_of("?#");
  // Without a query or fragment, end is npos and the whole path is kept.
  request_path = request_path.substr(0, end);
  std::string decoded;
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    if (request_path[i] != '%') {
      decoded.push_back(request_path[i]);
      continue;
    }
    // Both digits must be present: in "/a%2" the escape starts at 2, and 2 + 2 reaches the size of
    // 4.
    if (i + 2 >= request_path.size()) return std::nullopt;
    const int high = hex_value(request_path[i + 1]);
    const int low = hex_value(request_path[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits, while the loop steps over the percent sign. Decoding happens once, so
    // "%252e" becomes the text "%2e" and not a dot.
    i += 2;
  }
  // An empty path becomes "/" here and then the index page on the next line.
  if (decoded.empty() || decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  if (decoded == "/") decoded = "/index.html";
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos) return std::nullopt;
  std::size_t start = 1;
  // The bound includes size() so that a closing slash is seen as an empty last segment: "/assets/"
  // is refused.
  while (start <= decoded.size()) {
    std::size_t slash = decoded.find('/', start);
    if (slash == std::string::npos) slash = decoded.size();
    const std::string_view segment(decoded.data() + start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = slash + 1;
  }
  return decoded;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, as in "/v1.2/readme", which has no
  // extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Lower case, because the table is: ".PNG" finds ".png".
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace rookwise_lib
