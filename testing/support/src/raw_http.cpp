/*
 * A small blocking HTTP/1 client over a loopback socket, which lets tests send exact bytes and see
 * how the server answers or closes. Received bytes collect in buffer_, and read_reply() takes one
 * reply at a time from its front, calling fill() whenever it needs more. Bytes beyond a reply of
 * known length stay there for the next call. http_request() wraps this into one connection per
 * request.
 */
#include "qm/testing/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace qm::testing {

std::optional<std::string> HttpReply::header(std::string_view name) const {
  // Field names compare without regard to case, and the first of several equal fields wins.
  for (const auto& [field, value] : headers) {
    if (field.size() == name.size() && ::strncasecmp(field.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

RawHttpConnection::RawHttpConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // Only keeps a broken server from hanging the test run.
  timeval limit{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close() may overwrite errno, so it is saved first. The descriptor is closed here because the
    // destructor does not run when a constructor throws.
    const int error = errno;
    ::close(fd_);
    throw std::system_error(error, std::generic_category(), "connect to 127.0.0.1:" + std::to_string(port));
  }
}

RawHttpConnection::~RawHttpConnection() { ::close(fd_); }

void RawHttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "send");
    }
    // The kernel may accept only part of the data; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Returns true once new bytes are in buffer_ and false when the connection has ended. The time
// limit applies to each recv, not to a whole reply.
bool RawHttpConnection::fill() {
  char chunk[8192];
  while (true) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw std::runtime_error("no reply within 30 s");
    return false;  // closed (or reset) by the server
  }
}

// Unread bytes count as still open. Otherwise this blocks until data arrives, which stays in
// buffer_ for read_reply(), or the connection ends; a silent server leads to the timeout
// exception.
bool RawHttpConnection::closed_by_peer() {
  if (!buffer_.empty()) return false;
  try {
    return !fill();
  } catch (const std::system_error&) {
    return true;
  }
}

std::optional<HttpReply> RawHttpConnection::read_reply() {
  std::size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      // A close between replies is a normal end, reported as no reply; a close after part of a
      // head is an error.
      if (buffer_.empty()) return std::nullopt;
      throw std::runtime_error("connection closed inside a reply head: " + buffer_);
    }
  }
  const std::string head = buffer_.substr(0, head_end);
  buffer_.erase(0, head_end + 4);

  HttpReply reply;
  std::size_t line_start = head.find("\r\n");
  const std::string status_line = head.substr(0, line_start);
  if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) {
    throw std::runtime_error("not an HTTP status line: " + status_line);
  }
  // In "HTTP/1.1 200 OK" the code starts at index 9; the length check above guarantees its three
  // characters.
  reply.status = std::stoi(status_line.substr(9, 3));
  while (line_start != std::string::npos) {
    const std::size_t next = head.find("\r\n", line_start + 2);
    // line_start is the index of the line break before the field, hence the 2. For "HTTP/1.1 200
    // OK" it is 15, so the first field starts at 17.
    const std::string line = head.substr(line_start + 2, next == std::string::npos ? std::string::npos : next - line_start - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::size_t value_start = colon + 1;
      while (value_start < line.size() && line[value_start] == ' ') ++value_start;
      reply.headers.emplace_back(line.substr(0, colon), line.substr(value_start));
    }
    line_start = next;
  }

  if (const auto length = reply.header("Content-Length")) {
    const std::size_t size = std::stoul(*length);
    while (buffer_.size() < size) {
      if (!fill()) throw std::runtime_error("connection closed inside a reply body");
    }
    reply.body = buffer_.substr(0, size);
    buffer_.erase(0, size);
  } else if (reply.status >= 200 && reply.status != 204 && reply.status != 304) {
    // With no length given, the body runs until the server closes. Replies below 200, 204 and 304
    // skip this and keep an empty body.
    while (fill()) {
    }
    reply.body = std::move(buffer_);
    buffer_.clear();
  }
  return reply;
}

std::optional<HttpReply> http_request(int port, std::string_view method, std::string_view target,
                                      const std::vector<std::string>& header_lines, std::string_view body) {
  std::string request;
  // Asking the server to close lets read_reply() finish even when the reply carries no
  // Content-Length.
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n");
  for (const std::string& line : header_lines) request.append(line).append("\r\n");
  if (!body.empty()) request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  request.append("\r\n").append(body);
  RawHttpConnection connection(port);
  connection.send(request);
  return connection.read_reply();
}

}  // namespace qm::testing
