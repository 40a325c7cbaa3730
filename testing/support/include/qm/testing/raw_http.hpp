#pragma once
// A deliberately plain HTTP/1.1 client over a blocking socket, so that tests can send exactly the
// bytes they mean (malformed requests, huge headers, half-sent requests) to a real server.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class RawHttpConnection {
 public:
  // Connects to 127.0.0.1:port. Throws std::system_error.
  explicit RawHttpConnection(int port);
  ~RawHttpConnection();
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  void send(std::string_view bytes);
  // Reads one reply (body by Content-Length, else until the server closes). Nothing when the
  // server closed the connection without answering. Throws on a malformed reply.
  std::optional<HttpReply> read_reply();
  // True when the server has closed its side (reads return end of stream).
  [[nodiscard]] bool closed_by_peer();

 private:
  bool fill();
  int fd_ = -1;
  std::string buffer_;
};

// One request on a fresh connection: "GET /health" plus the given header lines.
[[nodiscard]] std::optional<HttpReply> http_request(int port, std::string_view method, std::string_view target,
                                                    const std::vector<std::string>& header_lines = {},
                                                    std::string_view body = {});

}  // namespace qm::testing
