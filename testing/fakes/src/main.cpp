// fake-services: serves the fakes of every outside service on one loopback port and prints
// "fake-services listening on 127.0.0.1:PORT" once it accepts connections.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#ifdef __linux__
#include <sys/prctl.h>

#include <csignal>
#endif

#include "fake_services.hpp"

namespace {

int usage() {
  std::cerr << "usage: fake-services [--port N]   (default 0: any free port)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--port" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < 0 || value > 65535) return usage();
      port = static_cast<std::uint16_t>(value);
    } else {
      return usage();
    }
  }
#ifdef __linux__
  // A test that crashes must not leave its fakes running.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif

  qm::net::asio::io_context context;
  qm::net::Server server(context, {.port = port},
                         qm::fakes::make_application(std::make_shared<qm::fakes::FakeServices>()));
  try {
    server.listen();
  } catch (const std::exception& error) {
    std::cerr << "fake-services: " << error.what() << "\n";
    return 1;
  }
  server.start();
  std::cout << "fake-services listening on 127.0.0.1:" << server.port() << std::endl;
  context.run();
  return 0;
}
