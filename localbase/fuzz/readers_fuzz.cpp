// libFuzzer target over localbase's readers of outside input: request bodies (the bounded JSON
// reader every service uses), the tables' query string, and the change stream's frames. The first
// byte picks the reader, the rest is its input. Beyond not crashing, a body the reader accepts must
// be no deeper than its limit and must survive the walks that recurse (copy, compare, print).

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "qm/bounded_json.hpp"
#include "realtime/phoenix_message.hpp"
#include "rest/query.hpp"
#include "rest/rest_error.hpp"

namespace {

std::size_t depth_of(const nlohmann::json& document) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&document, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

void read_body(std::string_view text) {
  const qm::bounded_json::Limits limits{.max_depth = 32, .max_bytes = 64 * 1024};
  try {
    const auto document = qm::bounded_json::parse(text, limits);
    if (depth_of(document) > limits.max_depth) std::abort();
    const nlohmann::json copy = document;
    if (copy != document || nlohmann::json::parse(copy.dump()) != document) std::abort();
  } catch (const qm::bounded_json::ReadError& error) {
    if (error.http_status() != 400 && error.http_status() != 413) std::abort();
  }
}

void read_query(std::string_view text) {
  try {
    (void)localbase::parse_rest_query(text);
  } catch (const localbase::RestError& error) {
    if (error.status() != 400) std::abort();
  }
}

void read_frame(std::string_view text, localbase::realtime::ProtocolVersion version) {
  try {
    const auto message = localbase::realtime::decode_message(text, version);
    (void)message.payload.dump();
  } catch (const std::invalid_argument&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: read_body(input); break;
    case 1: read_query(input); break;
    case 2: read_frame(input, localbase::realtime::ProtocolVersion::v2); break;
    default: read_frame(input, localbase::realtime::ProtocolVersion::v1); break;
  }
  return 0;
}
