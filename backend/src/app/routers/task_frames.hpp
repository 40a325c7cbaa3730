#pragma once
// Frames of the task socket: one JSON object with "type" first, serialised as one text frame.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/services/step_record.hpp"

namespace taskling {

// {"type": <type>, ...every member of `members`}
[[nodiscard]] nlohmann::ordered_json frame_of(std::string_view type, nlohmann::ordered_json members);

[[nodiscard]] inline nlohmann::ordered_json step_frame(const StepRecord& step) { return frame_of("step", to_json(step)); }

// The frame's text, compact, as the JSON library writes it. Text that is not valid UTF-8 (a page
// title cut mid-letter) is replaced rather than failing the frame.
[[nodiscard]] std::string frame_text(const nlohmann::ordered_json& frame);

}  // namespace taskling
