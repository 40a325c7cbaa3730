/*
 * Owns one libpq connection from constructor to destructor: it connects, issues the listen command
 * and then switches to nonblocking mode. Afterwards the user waits on socket() and calls
 * take_notifications when it is readable. A lost connection ends in an exception, and recovering
 * takes a new object.
 */
#include "realtime/change_listener.hpp"

#include <libpq-fe.h>

#include <stdexcept>

namespace localbase::realtime {
namespace {

// libpq ends its messages with a newline, which would break up the log line.
std::string error_of(pg_conn* conn) {
  std::string message = PQerrorMessage(conn);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return message;
}

}  // namespace

ChangeListener::ChangeListener(const std::string& conninfo, std::string_view channel)
    : conn_(PQconnectdb(conninfo.c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = "the change listener cannot connect to PostgreSQL: " + error_of(conn_);
    // The destructor does not run when a constructor throws, so the connection is closed here,
    // after its error text was copied.
    PQfinish(conn_);
    throw std::runtime_error(message);
  }
  char* quoted = PQescapeIdentifier(conn_, channel.data(), channel.size());
  // If quoting fails, the statement has no channel name, the server rejects it, and the check
  // below reports the failure.
  const std::string listen = std::string("listen ") + (quoted ? quoted : "");
  PQfreemem(quoted);
  PGresult* result = PQexec(conn_, listen.c_str());
  const bool listening = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  if (!listening || PQsetnonblocking(conn_, 1) != 0) {
    const std::string message = "the change listener cannot listen: " + error_of(conn_);
    PQfinish(conn_);
    throw std::runtime_error(message);
  }
}

ChangeListener::~ChangeListener() { PQfinish(conn_); }

int ChangeListener::socket() const { return PQsocket(conn_); }

std::vector<std::string> ChangeListener::take_notifications() {
  // PQnotifies only looks at input already read, so the socket must be drained first.
  if (PQconsumeInput(conn_) == 0) throw std::runtime_error("the change listener lost PostgreSQL: " + error_of(conn_));
  std::vector<std::string> payloads;
  while (PGnotify* notification = PQnotifies(conn_)) {
    payloads.emplace_back(notification->extra);
    // libpq hands over ownership of each notification; the payload has been copied by now.
    PQfreemem(notification);
  }
  return payloads;
}

}  // namespace localbase::realtime
