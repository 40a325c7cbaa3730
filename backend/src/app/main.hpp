#pragma once
// The HTTP application and the serving process around it.

#include <memory>
#include <string_view>

#include "app/config.hpp"
#include "app/dependencies.hpp"
#include "qm/net/server.hpp"

namespace taskling {

inline constexpr std::string_view application_title = "Quillomark Rookwise";

// The request pipeline (cross-origin, authentication, JSON bodies) around the routes. Pure: no
// socket is opened, so tests drive it with Application::handle.
[[nodiscard]] std::shared_ptr<qm::net::Application> create_app(const Dependencies& dependencies);

// Creates the browser manager, binds host:port, runs the start work, writes the readiness line
// and serves until SIGTERM or SIGINT, then runs the stop work. Returns the exit status: 0 after a
// normal shutdown, 1 when the port cannot be bound, 3 when the start work fails.
[[nodiscard]] int serve(const Config& config);

}  // namespace taskling
