/*
 * Decides by allow lists what a page may do: which commands a window may call, which programs it
 * may start and which addresses it may open. The three refusal methods share one convention,
 * nullopt for permission and otherwise the message for the page, and what is not listed is
 * refused. for_main_window assembles the lists for the main window. The methods only read the
 * object, so their answers stay the same after construction.
 */
#include "policy/access_policy.hpp"

#include <algorithm>

namespace rookwise_lib {
namespace {

// The framework's default set that the shell implements: read-only queries and page events.
const std::vector<std::string> kDefaultCommands = {
    "plugin:app|name",           "plugin:app|version",          "plugin:app|identifier",
    "plugin:app|bundle_type",    "plugin:app|framework_version", "plugin:event|emit",
    "plugin:resources|close",    "plugin:window|title",         "plugin:window|inner_size",
    "plugin:window|outer_size",  "plugin:window|scale_factor",  "plugin:window|is_maximized",
    "plugin:window|is_minimized", "plugin:window|is_fullscreen", "plugin:window|is_focused",
    "plugin:window|is_visible",  "plugin:window|is_resizable",  "plugin:window|is_decorated",
    "plugin:window|theme",
};

// Names have to match the registered command names exactly. A command in neither list is refused
// in the main window even if a handler exists for it.
const std::vector<std::string> kGrantedCommands = {
    // window, beyond the default
    "plugin:window|set_title", "plugin:window|start_dragging", "plugin:window|set_focus",
    // child processes
    "plugin:shell|spawn", "plugin:shell|execute", "plugin:shell|stdin_write", "plugin:shell|kill",
    "plugin:shell|open",
    // notifications
    "plugin:notification|is_permission_granted", "plugin:notification|request_permission",
    "plugin:notification|notify", "plugin:notification|get_active", "plugin:notification|remove_active",
    // application process
    "plugin:process|exit", "plugin:process|restart",
    // updates
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
    "plugin:updater|download_and_install",
    // deep links
    "plugin:deep-link|get_current",
    // the shell's own commands
    "get_app_pid", "emergency_kill_sidecar",
};

}  // namespace

// The regex is built from the member, as the parameter has been moved from by then. This needs
// open_pattern_ to be declared before open_regex_. A malformed pattern throws std::regex_error.
AccessPolicy::AccessPolicy(std::vector<Capability> capabilities, std::vector<std::string> sidecars,
                           std::string open_pattern)
    : capabilities_(std::move(capabilities)),
      sidecars_(std::move(sidecars)),
      open_pattern_(std::move(open_pattern)),
      open_regex_(open_pattern_, std::regex::ECMAScript) {}

AccessPolicy AccessPolicy::for_main_window() {
  Capability main{"main-capability", {"main"}, {}};
  main.commands.insert(kDefaultCommands.begin(), kDefaultCommands.end());
  main.commands.insert(kGrantedCommands.begin(), kGrantedCommands.end());
  return AccessPolicy({std::move(main)}, {"binaries/taskling"}, R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
}

// One capability that is bound to the window and holds the command is enough; capabilities of
// other windows do not count.
std::optional<std::string> AccessPolicy::refusal(std::string_view window_label, std::string_view command) const {
  for (const Capability& capability : capabilities_) {
    const bool bound = std::find(capability.windows.begin(), capability.windows.end(), window_label) !=
                       capability.windows.end();
    // The set's transparent comparison looks up the string_view directly, without building a
    // string. Case matters.
    if (bound && capability.commands.contains(command)) return std::nullopt;
  }
  return "Command " + std::string(command) + " is not allowed in window \"" + std::string(window_label) +
         "\": it is not granted by the window's access policy";
}

// Both conditions are needed: "binaries/taskling" with the flag passes and without it gets the
// sidecar hint, while "/bin/sh" is refused either way.
std::optional<std::string> AccessPolicy::program_refusal(std::string_view program, bool sidecar) const {
  const bool listed = std::find(sidecars_.begin(), sidecars_.end(), program) != sidecars_.end();
  if (listed && sidecar) return std::nullopt;
  if (listed) {
    return "Program " + std::string(program) + " may only be started as the shipped sidecar (set sidecar: true)";
  }
  return "Program " + std::string(program) + " is not allowed: only the shipped backend can be started";
}

std::optional<std::string> AccessPolicy::open_refusal(std::string_view address) const {
  // regex_search accepts a match anywhere in the text, so it is the ^ in the pattern that ties the
  // scheme to the start of the address.
  if (std::regex_search(address.begin(), address.end(), open_regex_)) return std::nullopt;
  return "Opening " + std::string(address) + " is not allowed: only addresses matching " + open_pattern_ +
         " can be opened";
}

}  // namespace rookwise_lib
