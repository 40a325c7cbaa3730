// A tiny HTTP/1.1 file server for the updater tests: serves the files of one folder on 127.0.0.1
// at a port the system picks, printed as "port <n>" on standard output. A file "<name>.status"
// beside a requested path makes the server answer that status with an empty body instead.
//   qm_test_http_server <folder>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string read_request_line(int client) {
  std::string request;
  char c = 0;
  // Read the head up to the blank line; only the request line matters.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    if (::read(client, &c, 1) != 1) break;
    request.push_back(c);
  }
  return request.substr(0, request.find("\r\n"));
}

void send_all(int client, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(client, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    default: return "Status";
  }
}

void answer(int client, const std::filesystem::path& root) {
  const std::string line = read_request_line(client);
  std::istringstream words(line);
  std::string method;
  std::string target;
  words >> method >> target;
  const std::string path = target.substr(0, target.find('?'));
  int status = 404;
  std::string body;
  if (method == "GET" && path.starts_with("/") && path.find("..") == std::string::npos) {
    const auto file = root / path.substr(1);
    const auto status_file = std::filesystem::path(file.string() + ".status");
    if (std::filesystem::is_regular_file(status_file)) {
      std::ifstream(status_file) >> status;
    } else if (std::filesystem::is_regular_file(file)) {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      body = content.str();
      status = 200;
    }
  }
  std::cout << method << " " << path << " " << status << std::endl;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\nConnection: close\r\n";
  if (status != 204) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  send_all(client, head + "\r\n" + body);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qm_test_http_server <folder>\n";
    return 2;
  }
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server, 16) != 0 || ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("qm_test_http_server: cannot listen");
    return 1;
  }
  std::cout << "port " << ntohs(address.sin_port) << std::endl;
  while (true) {
    const int client = ::accept(server, nullptr, nullptr);
    if (client < 0) continue;
    answer(client, argv[1]);
    ::close(client);
  }
}
