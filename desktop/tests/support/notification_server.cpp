// A notification server for tests: implements org.freedesktop.Notifications on the session bus,
// prints every Notify call as a JSON line and every CloseNotification as "closed <id>" on standard
// output, and emits ActionInvoked for lines
// "invoke <id> <action>" read from standard input. Prints "ready" once it owns the name.

#include <gio/gio.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// GDBus checks incoming calls against this description before on_call sees them, which lets
// on_call unpack arguments without testing their types. The input arguments of Notify therefore
// have to stay in step with the format string used there.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Set in main before the loop starts, then used by emit and on_input.
GDBusConnection* connection = nullptr;
// Numbering starts at 1 because a replaces value of 0 asks for a new notification.
guint32 next_id = 1;

std::string json_text(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') out.push_back('\\');
    out.push_back(*c);
  }
  return out + "\"";
}

// Broadcasts the signal, as no destination is named. The emit call takes over the floating
// reference of a fresh g_variant_new, so callers pass one in directly and do not release it.
void emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                signal, parameters, nullptr);
}

// GDBus calls this from the main loop, the same thread that runs on_input, so next_id and the
// output need no lock. Each branch answers the invocation once, which also gives up the reference
// to it.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "GetCapabilities") {
    const gchar* capabilities[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "qm-test", "quillomark", "1", "1.2"));
  } else if (name == "Notify") {
    const gchar* app = nullptr;
    guint32 replaces = 0;
    const gchar* icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    GVariantIter* actions = nullptr;
    // The & forms borrow strings that live inside parameters, so they are not freed. The action
    // list comes as a newly allocated iterator, which is freed after the loop, and the two null
    // pointers skip the last two arguments.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, nullptr, nullptr);
    // A replaced notification keeps its id and uses up no number: a first call with 0 gets 1, a
    // second that replaces 1 gets 1 again, and the next with 0 gets 2.
    const guint32 id = replaces != 0 ? replaces : next_id++;
    std::ostringstream line;
    line << R"({"id":)" << id << R"(,"app":)" << json_text(app) << R"(,"summary":)" << json_text(summary)
         << R"(,"body":)" << json_text(body) << R"(,"actions":[)";
    const gchar* action = nullptr;
    bool first = true;
    // The actions go out as one flat array, in the order the caller sent them.
    while (g_variant_iter_next(actions, "&s", &action)) {
      line << (first ? "" : ",") << json_text(action);
      first = false;
    }
    g_variant_iter_free(actions);
    // std::endl flushes, so a program reading through a pipe sees the line at once, and it is
    // written before the caller gets its reply.
    std::cout << line.str() << "]}" << std::endl;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    std::cout << "closed " << id << std::endl;
    // No list of open notifications is kept, so whatever id the caller names is printed and
    // signalled. The signal is emitted before the reply.
    emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Handles one line of standard input for each call. A line whose first word is not "invoke" is
// dropped without output.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* text = nullptr;
  // End of input or a read error ends the process, so closing the server's standard input is the
  // way to stop it. It also means text is set whenever the code below runs.
  if (g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) std::exit(0);
  std::istringstream words(text);
  g_free(text);
  std::string command;
  guint32 id = 0;
  std::string action;
  // Words are split at white space, so an action name cannot contain a space: "invoke 3 open"
  // gives id 3 and action "open".
  words >> command >> id >> action;
  if (command == "invoke") {
    emit("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
    emit("NotificationClosed", g_variant_new("(uu)", id, 2u));
    // Pushes both signals out to the bus before "invoked" is printed, so whoever reads that line
    // knows they have been sent.
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    std::cout << "invoked " << id << std::endl;
  }
  // Keeps the watch installed for the next line.
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    std::cerr << "qm_test_notification_server: no session bus: " << error->message << "\n";
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name taken
  // finds the object already there.
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  // With DO_NOT_QUEUE the bus refuses at once when another program holds the name, instead of
  // putting this one in a waiting line.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  // Stays 0 when the call itself fails, so a failed call and a refused name end in the same error
  // below.
  guint32 result = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &result);
  if (result != 1 /* PRIMARY_OWNER */) {
    std::cerr << "qm_test_notification_server: cannot own org.freedesktop.Notifications\n";
    return 1;
  }
  g_variant_unref(reply);
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP is watched too, so a closed pipe wakes on_input and lets it end the process.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  // Calls that arrive between this line and the start of the loop wait in the loop's context and
  // are handled once it runs.
  std::cout << "ready" << std::endl;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
