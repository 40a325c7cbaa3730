#pragma once
// What both model adapters share: the defaults of every model call, the schema instruction for
// structured replies, and one POST of a JSON body whose answer must be a 2xx JSON object.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qm/browser_agent/agent/chat_model.hpp"
#include "qm/net/http.hpp"

namespace taskling {

inline constexpr std::string_view default_model = "claude-sonnet-4-6";
inline constexpr int default_max_tokens = 4096;
inline constexpr std::chrono::milliseconds model_call_time_limit = std::chrono::seconds(120);

// A line feed, the schema in <json_schema> tags with two-space indentation, and the demand to
// answer with JSON only.
[[nodiscard]] std::string schema_instruction(const qm::browser_agent::OutputType& output_type);

// POSTs the body and returns the parsed answer. Throws std::runtime_error naming the service when
// the call fails, the status is outside 2xx, or the answer is not a JSON object; a stop requested
// on `stop` ends the call at once (qm::net::HttpError of kind stopped).
[[nodiscard]] qm::net::awaitable<nlohmann::ordered_json> post_model_request(std::string_view service, std::string url,
                                                                           qm::net::Headers headers,
                                                                           const nlohmann::ordered_json& body,
                                                                           std::chrono::milliseconds time_limit,
                                                                           std::stop_token stop = {});

// A count from a usage object: 0 when missing or not a number.
[[nodiscard]] std::int64_t token_count(const nlohmann::ordered_json& usage, std::string_view name);

}  // namespace taskling
