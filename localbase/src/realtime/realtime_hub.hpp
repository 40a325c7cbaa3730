#pragma once
// /realtime/v1/websocket: the change stream. Row changes of the published tables are captured by
// triggers into localbase.changes and announced with NOTIFY; the hub listens on the event loop,
// fetches each announced change, and sends it to every channel with a binding that matches and
// whose subscriber may see the row, as that subscriber.

#include <memory>
#include <set>
#include <string>

#include "postgres/connection.hpp"
#include "qm/net/server.hpp"
#include "realtime/change_audience.hpp"
#include "realtime/change_log.hpp"
#include "realtime/published_tables.hpp"
#include "realtime/realtime_session.hpp"
#include "realtime/socket_watch.hpp"

namespace localbase::realtime {

class RealtimeHub {
 public:
  // `superuser_conninfo` reaches the database as a superuser: the hub installs the capture, listens,
  // and takes each subscriber's role for the checks. Throws when PostgreSQL cannot be reached.
  RealtimeHub(const std::string& superuser_conninfo, std::string jwt_secret);
  RealtimeHub(const RealtimeHub&) = delete;
  RealtimeHub& operator=(const RealtimeHub&) = delete;

  // Starts following committed changes on the loop; stop() ends that.
  void start(qm::net::asio::any_io_executor executor);
  void stop();

  // Serves one upgraded socket until it closes.
  [[nodiscard]] qm::net::awaitable<void> serve(const qm::net::Request& upgrade, qm::net::WebSocket socket);

 private:
  qm::net::awaitable<void> follow_changes();
  void deliver_all(const std::vector<Change>& changes);
  void deliver(const Change& change);

  std::string conninfo_;
  PgConnection db_;
  PublishedTables tables_;
  ChangeAudience audience_;
  ChangeLog log_;
  StreamContext context_;
  std::set<std::shared_ptr<RealtimeSession>> sessions_;
  std::int64_t last_delivered_ = 0;
  bool running_ = false;
  SocketWatch* watch_ = nullptr;  // while listening
};

// Mounts the hub at /realtime/v1/websocket. The hub must outlive the server.
void add_realtime_routes(qm::net::Router& router, RealtimeHub& hub);

}  // namespace localbase::realtime
