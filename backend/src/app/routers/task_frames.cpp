#include "app/routers/task_frames.hpp"

#include <algorithm>

namespace taskling {

using Json = nlohmann::ordered_json;

namespace {

// Text that JSON takes as it stands: printable ASCII without quote or backslash. Screenshots
// (base64) and most texts are such, and copying them is far cheaper than escaping byte by byte,
// which for a frame with a 300 KB screenshot took most of the time of sending it.
bool needs_no_escaping(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
  });
}

// Anything else is written by the JSON library; text that is not valid UTF-8 (a page title cut
// mid-letter) is replaced rather than failing the frame.
void append_dumped(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_string(std::string& out, const std::string& text) {
  if (!needs_no_escaping(text)) return append_dumped(out, Json(text));
  out += '"';
  out += text;
  out += '"';
}

void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, name);
        out += ':';
        append_json(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      return append_string(out, value.get_ref<const std::string&>());
    default:
      return append_dumped(out, value);
  }
}

// Room for the whole text at once: a frame with a screenshot would otherwise be copied over and
// over while it grows.
std::size_t size_estimate(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().size() + 2;
  std::size_t size = 2;
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) size += name.size() + 4 + size_estimate(member);
  } else if (value.is_array()) {
    for (const Json& element : value) size += 1 + size_estimate(element);
  } else {
    size += 24;
  }
  return size;
}

}  // namespace

Json frame_of(std::string_view type, Json members) {
  Json frame = {{"type", type}};
  for (auto member = members.begin(); member != members.end(); ++member) frame[member.key()] = std::move(member.value());
  return frame;
}

std::string frame_text(const Json& frame) {
  std::string text;
  text.reserve(size_estimate(frame));
  append_json(text, frame);
  return text;
}

}  // namespace taskling
