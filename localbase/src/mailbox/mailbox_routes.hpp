#pragma once
// GET /_mailbox: the stored e-mails as JSON (Accept: application/json, or ?format=json) or as a
// small page with their links; ?to=<address> narrows to one recipient. The links sign people in,
// so only callers on this machine get them.

#include "postgres/connection.hpp"
#include "qm/net/server.hpp"

namespace localbase {

void add_mailbox_routes(qm::net::Router& router, PgConnection& db);

}  // namespace localbase
