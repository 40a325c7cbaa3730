// The shell on GTK 3 and WebKitGTK 4.1.
#include "platform/gtk/libnotify_notifier.hpp"
#include "platform/shell.hpp"

#include <qm/log.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdexcept>

namespace rookwise_lib::platform {
namespace {

const qm::log::Logger kLog("quillomark.shell");

// The page posts to window.webkit.messageHandlers under this name. The signal detail and the
// handler registration in create_window must use the same one.
constexpr const char* kBridgeHandlerName = "quillomark";

std::filesystem::path user_folder(const char* base, const std::string& application_id) {
  return std::filesystem::path(base) / application_id;
}

// Answers one bridge message. WebKit's reply object belongs to the main thread; one that ends up
// released elsewhere (only while the process shuts down) is left alone rather than touched from
// the wrong thread.
class BridgeReply {
 public:
  // WebKit only lends both objects for the duration of the signal, while the answer may come after
  // on_bridge_message has returned, so each gets a reference of its own.
  BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~BridgeReply() {
    // Also false on the main thread once its loop has given up the default context, so a reply
    // dropped after the run takes this path too.
    if (!g_main_context_is_owner(g_main_context_default())) return;
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The press that a window move has to name: GTK passes the button, the root coordinates and the
// timestamp on to the window manager. Filled by on_button_press and used by start_dragging_impl.
struct LastPress {
  bool held = false;
  guint button = 0;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = 0;
};

class GtkShell final : public Shell {
 public:
  // The parameter has been moved into the base by the time notifier_ is built, so the notifier
  // reads this->config(). That works because the base class is initialised before the members.
  GtkShell(ShellHost& host, ShellConfig config)
      : Shell(host, std::move(config)),
        notifier_(this->config().window.title,
                  user_folder(g_get_user_config_dir(), this->config().application_id) / "notification-permission") {}

  // Does nothing further after a normal run, because run_impl has already torn down and left the
  // pointers null.
  ~GtkShell() override { teardown(); }

 protected:
  // Blocks until the application ends. The window is not made here but in on_command_line, which
  // GLib calls from inside g_application_run; a failure there comes back through startup_error_
  // and is thrown once the loop has ended.
  int run_impl(const std::vector<std::string>& arguments) override {
    // Unlike gtk_init, which ends the process when there is no display, the check returns so that
    // the caller gets an exception.
    if (!gtk_init_check(nullptr, nullptr)) {
      throw std::runtime_error("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
    }
    // A driven shell must not hand its start to a running instance (which would then be the one
    // without automation) nor take starts meant for the user's own.
    const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                      (config().automation ? G_APPLICATION_NON_UNIQUE : 0));
    app_ = gtk_application_new(config().application_id.c_str(), flags);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
    // argv needs writable strings, so it points into this copy, which must outlive the run. The
    // closing null is not counted: two arguments give argc 2 and three pointers.
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(texts.size()), argv.data());
    teardown();
    if (!startup_error_.empty()) throw std::runtime_error(startup_error_);
    // A failing status from GLib wins over the host's exit code. With status 0 and exit_code() 3,
    // the result is 3.
    return status != 0 ? status : exit_code();
  }

  // g_idle_add_full may be called from any thread, and the callback then runs in the main loop.
  // Default priority keeps posted tasks from waiting behind redraws as ordinary idle work would,
  // and G_SOURCE_REMOVE makes each wake-up run once.
  void wake_main_thread_impl() override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->run_posted_tasks();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // Without a view the script is dropped. No callback is passed, so neither its result nor a
  // script error is reported to the caller.
  void evaluate_script_impl(const std::string& script) override {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void quit_impl() override {
    if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
  }

  // Takes a fresh snapshot from GTK on each call; without a window the caller gets the defaults of
  // WindowState.
  WindowState window_state_impl() const override {
    WindowState state;
    if (window_ == nullptr) return state;
    GtkWindow* window = GTK_WINDOW(window_);
    const int scale = gtk_widget_get_scale_factor(window_);
    state.title = gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : "";
    state.scale_factor = scale;
    // GTK measures in logical pixels and the state is in physical ones: a view 800 wide at scale 2
    // is reported as 1600. The inner size is that of the web view, the outer size that of the
    // window with its frame.
    state.inner_width = gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale;
    state.inner_height = gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale;
    // Null until the window is realised. The outer size then stays 0, and minimised and fullscreen
    // read as false.
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    GdkRectangle frame{0, 0, 0, 0};
    if (gdk_window != nullptr) gdk_window_get_frame_extents(gdk_window, &frame);
    state.outer_width = frame.width * scale;
    state.outer_height = frame.height * scale;
    const GdkWindowState flags = gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
    state.maximized = gtk_window_is_maximized(window);
    state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
    state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.focused = gtk_window_is_active(window);
    state.visible = gtk_widget_get_visible(window_);
    state.resizable = gtk_window_get_resizable(window);
    state.decorated = gtk_window_get_decorated(window);
    // Either sign is enough for "dark": the application preference, or a theme name ending in
    // "-dark". "Adwaita-dark" counts without the preference, plain "Adwaita" only with it.
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
    const bool dark_theme = theme_name != nullptr && g_str_has_suffix(theme_name, "-dark");
    g_free(theme_name);
    state.theme = prefer_dark || dark_theme ? "dark" : "light";
    return state;
  }

  void set_window_title_impl(const std::string& title) override {
    if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }

  // Works only between a press and its release, because the window manager continues the move from
  // that very press.
  void start_dragging_impl() override {
    if (window_ == nullptr || !press_.held) {
      throw std::runtime_error("start_dragging needs a mouse button held down on the window");
    }
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button), press_.x_root, press_.y_root,
                               press_.time);
    // The window manager takes the pointer over for the move, so the view may never see the
    // release. Without this, a later call could start a drag from an old press.
    press_.held = false;
  }

  // There is no user event to take a timestamp from, so the window manager decides whether to
  // raise the window or merely mark it as wanting attention.
  void focus_window_impl() override {
    if (window_ != nullptr) gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
  }

  // The launch context ties the opened program to this window's display. It is a new reference and
  // is released on success and failure alike.
  void open_externally_impl(const std::string& address) override {
    GAppLaunchContext* launch = window_ != nullptr
                                    ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(window_)))
                                    : nullptr;
    GError* error = nullptr;
    const gboolean opened = g_app_info_launch_default_for_uri(address.c_str(), launch, &error);
    if (launch != nullptr) g_object_unref(launch);
    if (!opened) {
      // Copied before g_clear_error frees the text it comes from.
      const std::string message = error != nullptr ? error->message : "no handler";
      g_clear_error(&error);
      throw std::runtime_error("Failed to open " + address + ": " + message);
    }
  }

  Notifier& notifier_impl() override { return notifier_; }

  std::string framework_version_impl() const override {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
  }

 private:
  // Runs in the primary instance, for its own start and for every later start that GApplication
  // forwards to it. A missing window marks the first case: the host hears on_started before the
  // window is built and on_window_created after. Later starts only pass on their arguments and
  // bring the window forward.
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> arguments(argv, argv + argc);
    g_strfreev(argv);
    try {
      if (shell.window_ == nullptr) {
        shell.host().on_started(arguments);
        shell.create_window();
        shell.host().on_window_created();
      } else {
        shell.host().on_arguments_from_another_instance(arguments);
        gtk_window_present(GTK_WINDOW(shell.window_));
      }
    } catch (const std::exception& error) {
      // An exception must not unwind through GLib's C frames, so its text is kept for run_impl and
      // the loop is told to stop.
      shell.startup_error_ = error.what();
      g_application_quit(G_APPLICATION(shell.app_));
    }
    return 0;
  }

  // Builds from the inside out: data manager, web context with the asset scheme, content manager
  // with scripts and bridge, view, then window. Loading the start page comes last, since its first
  // request already needs the scheme handler and its document needs the scripts and the bridge. An
  // exception ends up in on_command_line.
  void create_window() {
    const std::string data_folder = user_folder(g_get_user_data_dir(), config().application_id).string();
    const std::string cache_folder = user_folder(g_get_user_cache_dir(), config().application_id).string();
    // A persistent data manager keeps the page's local storage across runs.
    data_manager_ = webkit_website_data_manager_new("base-data-directory", data_folder.c_str(), "base-cache-directory",
                                                    cache_folder.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
    webkit_web_context_register_uri_scheme(web_context_, config().asset_scheme.c_str(), on_scheme_request, this, nullptr);
    // Since WebKitGTK 2.46 a top-level page on a custom scheme that is not CORS-enabled is handed
    // to the network loader and fails to load.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, config().asset_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config().asset_scheme.c_str());
    if (config().automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content_ = webkit_user_content_manager_new();
    // Injection at document start puts these scripts ahead of the page's own, in the order listed.
    // They go into the top frame only, so embedded frames do not get them.
    for (const std::string& source : config().page_scripts) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content_, script);
      webkit_user_script_unref(script);
    }
    // Connected before the handler is registered, so no message can arrive without a receiver. The
    // part after "::" limits the signal to messages for this handler name.
    g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
                     G_CALLBACK(on_bridge_message), this);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandlerName, nullptr)) {
      throw std::runtime_error("the web view's bridge message handler could not be registered");
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config().window.developer_tools);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, config().write_console_to_stdout);
    // The context, the content manager and the automation flag can be set only while the view is
    // constructed. The new view has a floating reference, which the window takes over when the
    // view is added to it.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content_, "settings", settings, "is-controlled-by-automation",
                                         static_cast<gboolean>(config().automation), nullptr));
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);

    // Belonging to the application keeps the main loop running; when this window is destroyed,
    // g_application_run can return.
    window_ = gtk_application_window_new(app_);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_default_size(window, config().window.width, config().window.height);
    gtk_window_set_resizable(window, config().window.resizable);
    if (config().window.hide_title_text) {
      // The nearest Linux equivalent of a transparent title bar without title text: a header bar
      // with only the window buttons. The title still names the window in the task bar.
      GtkWidget* header = gtk_header_bar_new();
      gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
      // An empty label stands in for the title; without a custom widget the header bar would draw
      // the title text itself.
      gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_label_new(nullptr));
      gtk_window_set_titlebar(window, header);
    }
    // After the title bar: a header bar hands its own (empty) title to the window.
    gtk_window_set_title(window, config().window.title.c_str());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Clears the pointers however the window goes: closed by the user, by the page or by teardown.
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, config().start_url.c_str());
  }

  // May run more than once, as each step leaves null behind. The window goes first because its
  // view uses the objects released after it, and the application goes last.
  void teardown() {
    if (window_ != nullptr) {
      GtkWidget* window = window_;
      // Cleared before the destruction, so that handlers running during it already find no window.
      window_ = nullptr;
      gtk_widget_destroy(window);
    }
    // Only forgotten, not released: the window owned the view and destroyed it.
    view_ = nullptr;
    if (content_ != nullptr) g_clear_object(&content_);
    if (web_context_ != nullptr) g_clear_object(&web_context_);
    if (data_manager_ != nullptr) g_clear_object(&data_manager_);
    if (app_ != nullptr) g_clear_object(&app_);
  }

  // Both pointers become null together, so methods that test only window_ may also use view_.
  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    shell.window_ = nullptr;
    shell.view_ = nullptr;
  }

  // A WebDriver client connected. Its session gets the one window there is: the shell opens no
  // other, so a request for a second one fails in the session rather than in the application.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.config().product_name.c_str());
    const SemanticVersion& version = shell.config().version;
    webkit_application_info_set_version(info, version.major, version.minor, version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_wants_view), data);
  }

  // The single view is handed out once. A null result tells the session that no view can be had,
  // which is the answer both to a second request and to one made after the window has closed.
  static WebKitWebView* on_automation_wants_view(WebKitAutomationSession*, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    if (shell.view_ == nullptr || shell.view_handed_to_automation_) return nullptr;
    shell.view_handed_to_automation_ = true;
    return shell.view_;
  }

  // The page or a WebDriver client closed the view: the window goes with it, and with the last
  // window the application ends.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    if (shell.window_ != nullptr) gtk_widget_destroy(shell.window_);
  }

  // Serves one request of the asset scheme from config().assets. A found asset gives 200, an
  // unknown path 404, and an exception from the source is logged and sent as 500, so that the
  // request is finished in each case and nothing is thrown into WebKit.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    int status = 200;
    std::string content_type;
    // On the heap so that its ownership can pass to the GBytes below without copying the asset.
    auto body = std::make_unique<std::string>();
    try {
      if (auto asset = shell.config().assets->find(path != nullptr ? path : "/")) {
        content_type = std::move(asset->content_type);
        *body = std::move(asset->bytes);
      } else {
        status = 404;
        content_type = "text/plain";
        *body = "Not found";
      }
    } catch (const std::exception& error) {
      kLog.error("%s", error.what());
      status = 500;
      content_type = "text/plain";
      *body = error.what();
    }
    // Size and address are read before the call below, whose arguments are evaluated in no fixed
    // order: release() could empty the pointer first.
    const gsize size = body->size();
    const char* bytes_data = body->data();
    // From here the GBytes owns the string and deletes it when its last user, normally the stream,
    // lets go.
    GBytes* bytes = g_bytes_new_with_free_func(bytes_data, size, [](gpointer text) { delete static_cast<std::string*>(text); },
                                               body.release());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // The MIME type decides how WebKit treats the body; the header is what the page's fetch() sees.
    webkit_uri_scheme_response_set_content_type(response, content_type.substr(0, content_type.find(';')).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Carries the full value. For "text/html; charset=utf-8" the response type above is cut to
    // "text/html", while the header keeps the charset.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    // The response takes ownership of the headers, so they are not released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  // Returning TRUE tells WebKit that the reply is taken care of, now or later. The reply object is
  // shared with the callback given to receive_bridge_message and lives as long as a copy of that
  // callback does.
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    auto answer = std::make_shared<BridgeReply>(reply, jsc_value_get_context(value));
    // Only the app's own pages talk to native code.
    const char* uri = shell.view_ != nullptr ? webkit_web_view_get_uri(shell.view_) : nullptr;
    // The address tested is that of the page in the view. Without a view or an address the message
    // is refused as well, and so is a value that is not a string.
    if (uri == nullptr || !shell.is_app_address(uri) || !jsc_value_is_string(value)) {
      answer->send(R"({"ok":false,"error":"the bridge answers only the app's own pages"})");
      return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    const std::string message = text != nullptr ? text : "";
    g_free(text);
    shell.receive_bridge_message(message, [answer](const std::string& reply_text) { answer->send(reply_text); });
    return TRUE;
  }

  // FALSE leaves the decision to WebKit, which lets the load go ahead; TRUE means it was settled
  // here.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    // Has to come before the cast below: a response decision is not a navigation decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string address = uri != nullptr ? uri : "";
    // Only navigation inside the view passes. A link that asks for a new window is refused even
    // for an app address, and after a user gesture it goes to the host like an outside link.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (shell.is_app_address(address) || address == "about:blank" || address == "about:srcdoc")) {
      return FALSE;
    }
    // Nothing outside the app loads in the window (it would get the bridge); a link the user
    // followed goes to the system's default handler instead.
    webkit_policy_decision_ignore(decision);
    // Without a gesture, as when a script redirects, the address is dropped and nothing opens.
    if (webkit_navigation_action_is_user_gesture(action)) shell.host().on_external_navigation(address);
    return TRUE;
  }

  // Commit is the moment the new document replaces the old one; at the earlier start event the old
  // page is still there and can receive events.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Until the new document's bridge reports ready, events wait.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkShell*>(data)->page_load_started();
  }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Notifications go through the notification plug-in; the page gets no other device access.
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // GDK reports a double click as an extra event after the ordinary presses, and the type test
  // leaves that one out. FALSE lets the click travel on to the page.
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
      shell.press_ = {true, event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
    }
    return FALSE;
  }

  // Releasing any button ends the hold, whichever one was recorded.
  static gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<GtkShell*>(data)->press_.held = false;
    return FALSE;
  }

  // The window and view outlive the page's process, so a reload is enough to bring the interface
  // back. It passes through on_load_changed like any other load, and events wait again until the
  // bridge is ready.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    kLog.error("the web process ended (%s); reloading the interface",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    webkit_web_view_reload(view);
  }

  GtkApplication* app_ = nullptr;
  GtkWidget* window_ = nullptr;
  // Borrowed from window_, which owns it; the four objects below the window and view in this list
  // that teardown clears are references held here.
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  LibnotifyNotifier notifier_;
  LastPress press_;
  // Never set back, so one run hands its view to automation at most once.
  bool view_handed_to_automation_ = false;
  // Empty means that no start failed; run_impl throws anything else.
  std::string startup_error_;
};

}  // namespace

// GtkShell is local to the unnamed namespace, so other code reaches it only through the Shell
// interface returned here.
std::unique_ptr<Shell> make_shell(ShellHost& host, ShellConfig config) {
  return std::make_unique<GtkShell>(host, std::move(config));
}

}  // namespace rookwise_lib::platform
