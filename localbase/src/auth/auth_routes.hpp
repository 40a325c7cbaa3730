#pragma once
// /auth/v1: the sign-in service's HTTP face. Answers carry X-Supabase-Api-Version, and refusals
// the body {code, error_code, msg, message} that every version of the client reads.

#include "auth/auth_service.hpp"
#include "qm/net/server.hpp"

namespace localbase {

void add_auth_routes(qm::net::Router& router, AuthService& service);

}  // namespace localbase
