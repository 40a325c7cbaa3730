#include "app/routers/task_frames.hpp"

namespace taskling {

using Json = nlohmann::ordered_json;

Json frame_of(std::string_view type, const Json& members) {
  Json frame = {{"type", type}};
  for (const auto& [name, value] : members.items()) frame[name] = value;
  return frame;
}

std::string frame_text(const Json& frame) { return frame.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace taskling
