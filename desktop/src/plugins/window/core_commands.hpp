#pragma once
// The framework's own commands that every window gets: application facts, the window's state and
// the window operations the interface uses (title, dragging, focus), page-to-page events and
// releasing resources.

#include "plugins/plugin.hpp"

namespace rookwise_lib {

void add_core_commands(PluginHost& host, Dispatcher& dispatcher);

}  // namespace rookwise_lib
