/*
 * Registers the built-in app, event, resource and window commands as small handlers on the
 * dispatcher. A handler checks its arguments, acts through the host or its shell, and then
 * resolves the call; bad arguments throw before anything is done. The handlers hold references to
 * the host or its identity data, so those have to live as long as the dispatcher may call them.
 */
#include "plugins/window/core_commands.hpp"

#include "app/app_context.hpp"
#include "platform/shell.hpp"

#include <stdexcept>

namespace rookwise_lib {
namespace {

using nlohmann::json;

// Registers one read-only window command. The state is fetched anew on each call and read picks
// the part to answer, so a query reflects the window at that moment and not at registration.
template <class Read>
void add_state_query(PluginHost& host, Dispatcher& dispatcher, const std::string& name, Read read) {
  dispatcher.add_command("plugin:window|" + name, [&host, read](const Invocation& call) {
    call.respond.resolve(read(host.shell().window_state()));
  });
}

}  // namespace

void add_core_commands(PluginHost& host, Dispatcher& dispatcher) {
  // The handlers below keep this reference beyond the end of the function, so it must refer to the
  // context's own object and not to a local copy.
  const AppIdentity& identity = host.context().identity;
  dispatcher.add_command("plugin:app|name", [&identity](const Invocation& call) { call.respond.resolve(identity.product_name); });
  dispatcher.add_command("plugin:app|version", [&identity](const Invocation& call) { call.respond.resolve(identity.version_text); });
  dispatcher.add_command("plugin:app|identifier", [&identity](const Invocation& call) { call.respond.resolve(identity.identifier); });
  // A plain executable beside its files: there is no bundle format to report.
  dispatcher.add_command("plugin:app|bundle_type", [](const Invocation& call) { call.respond.resolve(nullptr); });
  dispatcher.add_command("plugin:app|framework_version",
                         [&host](const Invocation& call) { call.respond.resolve(host.shell().framework_version()); });

  dispatcher.add_command("plugin:event|emit", [&host](const Invocation& call) {
    const auto event = call.args.find("event");
    // The type test comes before get, which would otherwise throw the JSON library's own type
    // error instead of this message.
    if (event == call.args.end() || !event->is_string() || event->get<std::string>().empty()) {
      throw std::runtime_error("emit needs \"event\", a non-empty name");
    }
    // A missing payload is sent as null, so an event may be emitted with a name alone.
    host.emit(event->get<std::string>(), call.args.value("payload", json(nullptr)));
    call.respond.resolve(nullptr);
  });
  dispatcher.add_command("plugin:resources|close", [&host](const Invocation& call) {
    const auto rid = call.args.find("rid");
    // A negative, fractional or textual rid is refused here and never reaches the resource table.
    if (rid == call.args.end() || !rid->is_number_unsigned()) throw std::runtime_error("close needs \"rid\"");
    host.resources().close(rid->get<std::uint32_t>());
    call.respond.resolve(nullptr);
  });

  using State = platform::WindowState;
  add_state_query(host, dispatcher, "title", [](const State& s) { return json(s.title); });
  // The nested braces become a JSON object because each inner pair starts with a string: 1200 by
  // 800 answers {"width": 1200, "height": 800}.
  add_state_query(host, dispatcher, "inner_size", [](const State& s) { return json{{"width", s.inner_width}, {"height", s.inner_height}}; });
  add_state_query(host, dispatcher, "outer_size", [](const State& s) { return json{{"width", s.outer_width}, {"height", s.outer_height}}; });
  add_state_query(host, dispatcher, "scale_factor", [](const State& s) { return json(s.scale_factor); });
  add_state_query(host, dispatcher, "is_maximized", [](const State& s) { return json(s.maximized); });
  add_state_query(host, dispatcher, "is_minimized", [](const State& s) { return json(s.minimized); });
  add_state_query(host, dispatcher, "is_fullscreen", [](const State& s) { return json(s.fullscreen); });
  add_state_query(host, dispatcher, "is_focused", [](const State& s) { return json(s.focused); });
  add_state_query(host, dispatcher, "is_visible", [](const State& s) { return json(s.visible); });
  add_state_query(host, dispatcher, "is_resizable", [](const State& s) { return json(s.resizable); });
  add_state_query(host, dispatcher, "is_decorated", [](const State& s) { return json(s.decorated); });
  add_state_query(host, dispatcher, "theme", [](const State& s) { return json(s.theme); });

  dispatcher.add_command("plugin:window|set_title", [&host](const Invocation& call) {
    const auto value = call.args.find("value");
    // An empty title is accepted, unlike an empty event name above; only a missing or non-string
    // value is refused.
    if (value == call.args.end() || !value->is_string()) throw std::runtime_error("set_title needs \"value\", the title");
    host.shell().set_window_title(value->get<std::string>());
    call.respond.resolve(nullptr);
  });
  // The call resolves only after the shell returns, so an exception from the shell, such as a drag
  // with no mouse button held, is not answered as a success.
  dispatcher.add_command("plugin:window|start_dragging", [&host](const Invocation& call) {
    host.shell().start_dragging();
    call.respond.resolve(nullptr);
  });
  dispatcher.add_command("plugin:window|set_focus", [&host](const Invocation& call) {
    host.shell().focus_window();
    call.respond.resolve(nullptr);
  });
}

}  // namespace rookwise_lib
