#pragma once
// A PostgreSQL connection that only LISTENs: the notifications that committed row changes send,
// read without blocking whenever its socket becomes readable.

#include <string>
#include <string_view>
#include <vector>

struct pg_conn;

namespace localbase::realtime {

class ChangeListener {
 public:
  // Connects and listens on `channel`. Throws std::runtime_error with the server's words.
  ChangeListener(const std::string& conninfo, std::string_view channel);
  ~ChangeListener();
  ChangeListener(const ChangeListener&) = delete;
  ChangeListener& operator=(const ChangeListener&) = delete;

  // The connection's socket, to watch for readability.
  [[nodiscard]] int socket() const;
  // The payloads of every notification that has arrived, in commit order; empty when the socket
  // woke for something else. Throws std::runtime_error when the connection is broken.
  [[nodiscard]] std::vector<std::string> take_notifications();

 private:
  pg_conn* conn_;
};

}  // namespace localbase::realtime
