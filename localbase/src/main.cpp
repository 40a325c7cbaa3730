// localbase: the hosted service's API on one machine, over a private PostgreSQL.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "command_line.hpp"
#include "instance.hpp"
#include "qm/log.hpp"

int main(int argc, char** argv) {
  try {
    // argv + 1 leaves out the program name, so a call without arguments passes an empty list.
    const auto line = localbase::parse_command_line(std::vector<std::string>(argv + 1, argv + argc),
                                                    [](const char* name) { return std::getenv(name); },
                                                    ::geteuid() == 0);
    switch (line.command) {
      case localbase::Command::help:
        std::cout << localbase::usage();
        return 0;
      case localbase::Command::print_env:
        return localbase::print_environment(line);
      case localbase::Command::serve:
        return localbase::run_instance(line);
    }
  } catch (const std::invalid_argument& error) {
    // This handler must stand before the one for std::exception, its base class, which would
    // otherwise take the error and return 1 without the usage text.
    std::cerr << "localbase: " << error.what() << "\n" << localbase::usage();
    return 2;
  } catch (const std::exception& error) {
    qm::log::Logger("localbase").error("Cannot run: %s", error.what());
    return 1;
  }
  // Reached when the command matches none of the cases above.
  return 0;
}
