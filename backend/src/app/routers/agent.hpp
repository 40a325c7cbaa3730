#pragma once
// The task channel "/ws": a client authenticates with the user's access token in the query
// ("?token=..."), starts a task with "run_task", receives the run's live frames ("step",
// "thinking", "input_needed") and one "done" or "error", and meanwhile may send "input_response",
// "add_instruction" and "kill". Every connection has its own runner and orchestrator and at most
// one run at a time.

#include <string_view>

#include <nlohmann/json.hpp>

#include "app/config.hpp"
#include "app/openapi.hpp"
#include "app/services/chrome_manager.hpp"
#include "app/services/run_registry.hpp"
#include "qm/net/server.hpp"

namespace taskling {

// Close code and reason for a connection without a valid token.
inline constexpr std::uint16_t unauthorized_close_code = 4001;
inline constexpr std::string_view unauthorized_close_reason = "Unauthorized";

// How the protocol reads an optional flag: true, a non-zero number, or a non-empty string, array
// or object.
[[nodiscard]] bool is_truthy(const nlohmann::ordered_json& value);

// Every connection is in `runs` while it is served, so that the stop work can end its run.
void add_agent_routes(qm::net::Router& router, ApiDescription& api, const Config& config,
                      ChromeManager& chrome_manager, RunRegistry& runs);

}  // namespace taskling
