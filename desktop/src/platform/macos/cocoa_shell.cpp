// The shell on macOS: AppKit and WKWebView, reached through the Objective-C runtime. The classes
// the frameworks call back (application delegate, scheme handler, bridge handler, navigation
// delegate) are declared at run time and forward to the one shell.
#include "platform/macos/objc.hpp"
#include "platform/macos/user_notifications.hpp"
#include "platform/shell.hpp"

#include <qm/log.hpp>

#include <CoreGraphics/CGGeometry.h>
#include <dispatch/dispatch.h>

#include <stdexcept>

namespace rookwise_lib::platform {
namespace {

const qm::log::Logger kLog("quillomark.shell");

// The page reaches the bridge under this name, as window.webkit.messageHandlers.quillomark, so
// page scripts that post to it have to use the same word.
constexpr const char* kBridgeHandlerName = "quillomark";
// NSWindowStyleMask: titled, closable, miniaturizable, resizable, full-size content view.
constexpr unsigned long kWindowStyle = 1 | 2 | 4 | 8 | (1ul << 15);
// The same bit as the 8 in kWindowStyle; window_state_impl tests it in the live style mask.
constexpr unsigned long kStyleResizable = 8;
// Not part of kWindowStyle. AppKit sets this bit while the window is full screen, which is how
// window_state_impl detects that state.
constexpr unsigned long kStyleFullScreen = 1ul << 14;
constexpr unsigned long kBackingStoreBuffered = 2;
constexpr long kTitleHidden = 1;
constexpr long kActivationPolicyRegular = 0;
constexpr unsigned long kTerminateCancel = 0;
constexpr long kUserScriptAtDocumentStart = 0;
constexpr long kNavigationCancel = 0;
constexpr long kNavigationAllow = 1;
constexpr long kNavigationLinkActivated = 0;
constexpr unsigned long kEventApplicationDefined = 15;

#if defined(__aarch64__)
// BOOL is a real bool on arm64 and a signed char on x86_64, and the type string given to
// class_addMethod has to match the ABI of the function behind it.
#define QM_BOOL_ENCODING "B"
#else
#define QM_BOOL_ENCODING "c"
#endif

class CocoaShell;
// The methods of the runtime-declared classes are captureless functions with no room for a C++
// pointer, so they find the shell here. The constructor sets it and the destructor clears it,
// which allows one live shell at a time.
CocoaShell* the_shell = nullptr;

// One row of a runtime class: the selector, the function behind it and its Objective-C type
// encoding. In "v@:@" the parts are a void result, the receiver, the selector and one object
// argument; "@?" is a block.
struct Method {
  const char* selector;
  IMP implementation;
  const char* types;
};

// Allocates the class, fills in its methods and then registers it; objc::make can find it by name
// only after that. A name can be declared once per process, so running the shell a second time in
// the same process ends in the exception.
void declare(const char* name, const char* protocol, std::initializer_list<Method> methods) {
  Class declared = objc::declare_class(name);
  if (declared == nullptr) throw std::runtime_error(std::string("the class ") + name + " is already declared");
  for (const Method& method : methods) {
    class_addMethod(declared, sel_registerName(method.selector), method.implementation, method.types);
  }
  if (protocol != nullptr) {
    // The runtime may not know the protocol, and then the conformance is left out. The methods are
    // still there and answer to their selectors.
    if (Protocol* conformed = objc_getProtocol(protocol)) class_addProtocol(declared, conformed);
  }
  objc_registerClassPair(declared);
}

// Control passes to AppKit in run_impl and comes back through the declared classes: launching
// builds the window, scheme tasks serve the assets, bridge messages go to the shared Shell code
// and navigation is filtered. Every way out, be it quitting, closing the last window or a failed
// start, goes through request_stop, so run_impl gets to finish its own work.
class CocoaShell final : public Shell {
 public:
  // The notifier's answers arrive on a queue of the system's choosing; handing it post lets it
  // bring them back to the main thread.
  CocoaShell(ShellHost& host, ShellConfig config)
      : Shell(host, std::move(config)), notifier_([this](std::function<void()> task) { post(std::move(task)); }) {
    the_shell = this;
  }
  ~CocoaShell() override { the_shell = nullptr; }

  // Called by the runtime-declared classes, on the main thread.
  void did_finish_launching();
  void open_urls(id urls);
  void scheme_task(id task);
  void bridge_message(id message, id reply);
  void decide_navigation(id action, id decision_handler);
  void did_commit_navigation() { page_load_started(); }
  // Makes the "run" call in run_impl return. NSApplication's terminate: would end the process
  // instead, and nothing after the loop would be executed.
  void request_stop() {
    id app = objc::send(objc::cls("NSApplication"), "sharedApplication");
    objc::send<void>(app, "stop:", static_cast<id>(nullptr));
    // stop: takes effect after the next event; this one wakes the loop.
    id event = objc::send(objc::cls("NSEvent"),
                          "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:",
                          kEventApplicationDefined, CGPoint{0, 0}, 0ul, 0.0, 0l, static_cast<id>(nullptr), short{0}, 0l, 0l);
    objc::send<void>(app, "postEvent:atStart:", event, YES);
  }

 protected:
  // Blocks until request_stop. The classes have to be declared before the delegate is made, and
  // the delegate has to be set before "run", or the launch callback that creates the window would
  // not arrive.
  int run_impl(const std::vector<std::string>& arguments) override {
    arguments_ = arguments;
    declare_classes();
    id app = objc::send(objc::cls("NSApplication"), "sharedApplication");
    objc::send<void>(app, "setActivationPolicy:", kActivationPolicyRegular);
    // NSApplication does not retain its delegate. The reference from alloc is deliberately not
    // released here, as it is what keeps the delegate alive.
    objc::send<void>(app, "setDelegate:", objc::make("QMApplicationDelegate"));
    objc::send<void>(app, "run");
    if (window_ != nullptr) objc::send<void>(window_, "close");
    // A failure during launching was stored rather than thrown through AppKit's frames; it
    // continues to the caller from here, once the loop has ended.
    if (!startup_error_.empty()) throw std::runtime_error(startup_error_);
    return exit_code();
  }

  // The main queue is drained by the running application loop, so this may be called from another
  // thread and the tasks still run on the main one. Only the bare pointer is queued, so the shell
  // has to outlive the call.
  void wake_main_thread_impl() override {
    dispatch_async_f(dispatch_get_main_queue(), this, [](void* self) { static_cast<CocoaShell*>(self)->run_posted_tasks(); });
  }

  // Before the web view exists the script is dropped, not queued. No completion handler is given,
  // so the script's result and its errors are not reported back.
  void evaluate_script_impl(const std::string& script) override {
    if (webview_ != nullptr) objc::send<void>(webview_, "evaluateJavaScript:completionHandler:", objc::string(script), static_cast<id>(nullptr));
  }

  void quit_impl() override { request_stop(); }

  // Returns a default state while there is no window. AppKit measures in points and the state is
  // in physical pixels, so sizes are multiplied by the scale and truncated: 800 points wide at
  // scale 2 gives 1600.
  WindowState window_state_impl() const override {
    WindowState state;
    if (window_ == nullptr) return state;
    const double scale = objc::send<double>(window_, "backingScaleFactor");
    const CGRect content = objc::send_struct<CGRect>(objc::send(window_, "contentView"), "frame");
    const CGRect frame = objc::send_struct<CGRect>(window_, "frame");
    const unsigned long style = objc::send<unsigned long>(window_, "styleMask");
    state.title = objc::text(objc::send(window_, "title"));
    state.scale_factor = scale;
    state.inner_width = static_cast<int>(content.size.width * scale);
    state.inner_height = static_cast<int>(content.size.height * scale);
    state.outer_width = static_cast<int>(frame.size.width * scale);
    state.outer_height = static_cast<int>(frame.size.height * scale);
    state.maximized = objc::send<BOOL>(window_, "isZoomed");
    state.minimized = objc::send<BOOL>(window_, "isMiniaturized");
    state.fullscreen = (style & kStyleFullScreen) != 0;
    state.focused = objc::send<BOOL>(window_, "isKeyWindow");
    state.visible = objc::send<BOOL>(window_, "isVisible");
    state.resizable = (style & kStyleResizable) != 0;
    state.decorated = true;
    id appearance = objc::send(objc::send(objc::cls("NSApplication"), "sharedApplication"), "effectiveAppearance");
    // Dark appearances carry "Dark" in their names, as in NSAppearanceNameDarkAqua, while
    // NSAppearanceNameAqua does not. Searching for the word also covers variants of the dark
    // appearance.
    state.theme = objc::text(objc::send(appearance, "name")).find("Dark") != std::string::npos ? "dark" : "light";
    return state;
  }

  void set_window_title_impl(const std::string& title) override {
    if (window_ != nullptr) objc::send<void>(window_, "setTitle:", objc::string(title));
  }

  // AppKit continues the drag from the event it is handling at the moment, so the call depends on
  // currentEvent and fails when there is none or no window yet.
  void start_dragging_impl() override {
    id event = objc::send(objc::send(objc::cls("NSApplication"), "sharedApplication"), "currentEvent");
    if (window_ == nullptr || event == nullptr) throw std::runtime_error("start_dragging needs a mouse button held down on the window");
    objc::send<void>(window_, "performWindowDragWithEvent:", event);
  }

  // Activates the application as well as the window, because a key window in an inactive
  // application would stay behind the others. Also used after launching and when links arrive.
  void focus_window_impl() override {
    objc::send<void>(objc::send(objc::cls("NSApplication"), "sharedApplication"), "activateIgnoringOtherApps:", YES);
    if (window_ != nullptr) objc::send<void>(window_, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  }

  void open_externally_impl(const std::string& address) override {
    id url = objc::send(objc::cls("NSURL"), "URLWithString:", objc::string(address));
    id workspace = objc::send(objc::cls("NSWorkspace"), "sharedWorkspace");
    // URLWithString: gives nil for text it cannot parse and openURL: gives NO when nothing takes
    // the address; both end in the same exception.
    if (url == nullptr || !objc::send<BOOL>(workspace, "openURL:", url)) {
      throw std::runtime_error("Failed to open " + address + ": the system has no handler for it");
    }
  }

  Notifier& notifier_impl() override { return notifier_; }

  // Reads the version from the WebKit bundle loaded in this process. If the bundle is not found,
  // the messages to nil give nil, text() turns that into an empty string and the result is just
  // "WebKit ".
  std::string framework_version_impl() const override {
    id bundle = objc::send(objc::cls("NSBundle"), "bundleWithIdentifier:", objc::string("com.apple.WebKit"));
    return "WebKit " + objc::text(objc::send(bundle, "objectForInfoDictionaryKey:", objc::string("CFBundleShortVersionString")));
  }

 private:
  static void declare_classes();
  void create_window();

  // Kept from run_impl because the launch callback, which needs them, receives no arguments of its
  // own.
  std::vector<std::string> arguments_;
  std::vector<std::string> early_links_;  // links opened before the window existed
  // Null until create_window assigns it, and tested throughout as the sign that the window exists.
  // The reference from alloc is held here.
  id window_ = nullptr;
  id webview_ = nullptr;
  UserNotificationsNotifier notifier_;
  // Set when launching throws; run_impl turns it back into an exception.
  std::string startup_error_;
};

// Each declaration pairs selectors with small functions that forward to the_shell. The argument
// lists have to agree with both the selector and the type string, since the casts to IMP hide a
// mismatch from the compiler.
void CocoaShell::declare_classes() {
  declare("QMApplicationDelegate", "NSApplicationDelegate",
          {{"applicationDidFinishLaunching:",
            reinterpret_cast<IMP>(+[](id, SEL, id) { the_shell->did_finish_launching(); }), "v@:@"},
           {"application:openURLs:", reinterpret_cast<IMP>(+[](id, SEL, id, id urls) { the_shell->open_urls(urls); }),
            "v@:@@"},
           // Quitting (the last window closed, the menu) stops the loop instead of exiting, so
           // the plug-ins' clean-up runs.
           {"applicationShouldTerminateAfterLastWindowClosed:", reinterpret_cast<IMP>(+[](id, SEL, id) -> BOOL { return YES; }),
            QM_BOOL_ENCODING "@:@"},
           {"applicationShouldTerminate:", reinterpret_cast<IMP>(+[](id, SEL, id) -> unsigned long {
              // Stopping the loop replaces termination, so AppKit is told to cancel its own; any
              // other answer would let it exit the process before run_impl returns.
              the_shell->request_stop();
              return kTerminateCancel;
            }),
            "Q@:@"}});
  // Stopping a task needs no work: scheme_task delivers the whole answer before it returns, so
  // nothing is left running that could be cancelled.
  declare("QMSchemeHandler", "WKURLSchemeHandler",
          {{"webView:startURLSchemeTask:", reinterpret_cast<IMP>(+[](id, SEL, id, id task) { the_shell->scheme_task(task); }),
            "v@:@@"},
           {"webView:stopURLSchemeTask:", reinterpret_cast<IMP>(+[](id, SEL, id, id) {}), "v@:@@"}});
  declare("QMBridgeHandler", "WKScriptMessageHandlerWithReply",
          {{"userContentController:didReceiveScriptMessage:replyHandler:",
            reinterpret_cast<IMP>(+[](id, SEL, id, id message, id reply) { the_shell->bridge_message(message, reply); }),
            "v@:@@@?"}});
  declare("QMNavigationDelegate", "WKNavigationDelegate",
          {{"webView:decidePolicyForNavigationAction:decisionHandler:",
            reinterpret_cast<IMP>(+[](id, SEL, id, id action, id handler) { the_shell->decide_navigation(action, handler); }),
            "v@:@@@?"},
           {"webView:didCommitNavigation:", reinterpret_cast<IMP>(+[](id, SEL, id, id) { the_shell->did_commit_navigation(); }),
            "v@:@@"}});
}

// The host is started before the window is created and told of the window afterwards, so its
// start-up work precedes the first page load. Exceptions are caught here because they must not
// unwind through AppKit; the message is kept and the loop is stopped.
void CocoaShell::did_finish_launching() {
  try {
    std::vector<std::string> arguments = arguments_;
    // Links that arrived during launching follow the command line: the arguments {"app"} and one
    // early link give {"app", link}.
    arguments.insert(arguments.end(), early_links_.begin(), early_links_.end());
    host().on_started(arguments);
    create_window();
    host().on_window_created();
    focus_window_impl();
  } catch (const std::exception& error) {
    startup_error_ = error.what();
    request_stop();
  }
}

// Handles links opened through the system. Before the window exists they are held for
// did_finish_launching; afterwards they take the same host path as the arguments of a second
// instance, so one link is passed on as {"", link}.
void CocoaShell::open_urls(id urls) {
  std::vector<std::string> links;
  const unsigned long count = objc::send<unsigned long>(urls, "count");
  for (unsigned long i = 0; i < count; ++i) {
    links.push_back(objc::text(objc::send(objc::send(urls, "objectAtIndex:", i), "absoluteString")));
  }
  if (window_ == nullptr) {
    early_links_.insert(early_links_.end(), links.begin(), links.end());
    return;
  }
  // Launch Services hands links to the running instance; the program name slot stays empty.
  links.insert(links.begin(), std::string());
  host().on_arguments_from_another_instance(links);
  focus_window_impl();
}

// WKWebView copies its configuration when it is created, so the scheme handler, scripts, message
// handler and preferences have to be in place before that. Loading comes last, once the navigation
// delegate can judge the first request too.
void CocoaShell::create_window() {
  id configuration = objc::make("WKWebViewConfiguration");
  objc::send<void>(configuration, "setURLSchemeHandler:forURLScheme:", objc::make("QMSchemeHandler"),
                   objc::string(config().asset_scheme));
  id controller = objc::send(configuration, "userContentController");
  for (const std::string& source : config().page_scripts) {
    // Injected at document start, before the page's own scripts run, and only into the main frame,
    // so embedded frames do not get them.
    id script = objc::send(objc::send(objc::cls("WKUserScript"), "alloc"), "initWithSource:injectionTime:forMainFrameOnly:",
                           objc::string(source), kUserScriptAtDocumentStart, YES);
    objc::send<void>(controller, "addUserScript:", script);
    // The controller retains the script, so the reference from alloc can go.
    objc::send<void>(script, "release");
  }
  // Registered in the page world, where the page's own scripts run; in an isolated content world
  // they would not see the handler.
  objc::send<void>(controller, "addScriptMessageHandlerWithReply:contentWorld:name:", objc::make("QMBridgeHandler"),
                   objc::send(objc::cls("WKContentWorld"), "pageWorld"), objc::string(kBridgeHandlerName));
  if (config().window.developer_tools) {
    objc::send<void>(objc::send(configuration, "preferences"), "setValue:forKey:",
                     objc::send(objc::cls("NSNumber"), "numberWithBool:", YES), objc::string("developerExtrasEnabled"));
  }

  const CGRect frame{{0, 0}, {static_cast<double>(config().window.width), static_cast<double>(config().window.height)}};
  window_ = objc::send(objc::send(objc::cls("NSWindow"), "alloc"), "initWithContentRect:styleMask:backing:defer:", frame,
                       kWindowStyle, kBackingStoreBuffered, NO);
  // An NSWindow made in code releases itself on closing by default. The user may close it before
  // the loop ends, and run_impl still sends "close" through window_ afterwards, so the pointer has
  // to stay valid.
  objc::send<void>(window_, "setReleasedWhenClosed:", NO);
  objc::send<void>(window_, "setTitle:", objc::string(config().window.title));
  if (config().window.hide_title_text) {
    // The content runs under a transparent title bar; the traffic lights stay.
    objc::send<void>(window_, "setTitlebarAppearsTransparent:", YES);
    objc::send<void>(window_, "setTitleVisibility:", kTitleHidden);
  }
  webview_ = objc::send(objc::send(objc::cls("WKWebView"), "alloc"), "initWithFrame:configuration:", frame, configuration);
  // The web view holds its navigation delegate weakly; as with the application delegate, the
  // unreleased reference from alloc keeps it alive.
  objc::send<void>(webview_, "setNavigationDelegate:", objc::make("QMNavigationDelegate"));
  objc::send<void>(window_, "setContentView:", webview_);
  objc::send<void>(window_, "makeKeyAndOrderFront:", static_cast<id>(nullptr));
  // This request also passes through decide_navigation, so a start address that is_app_address
  // rejects would be cancelled and not shown.
  id url = objc::send(objc::cls("NSURL"), "URLWithString:", objc::string(config().start_url));
  objc::send<void>(webview_, "loadRequest:", objc::send(objc::cls("NSURLRequest"), "requestWithURL:", url));
}

// Answers a request for the asset scheme completely within the call. WebKit requires the order
// response, data, finish. A missing asset becomes a 404 and an exception a 500, so the page sees
// an ordinary HTTP result in each case.
void CocoaShell::scheme_task(id task) {
  id url = objc::send(objc::send(task, "request"), "URL");
  id components = objc::send(objc::cls("NSURLComponents"), "componentsWithURL:resolvingAgainstBaseURL:", url, NO);
  // The lookup gets the path alone and still encoded: for "/a%20b.html?x=1" it is "/a%20b.html",
  // without the query.
  const std::string path = objc::text(objc::send(components, "percentEncodedPath"));
  long status = 200;
  std::string content_type;
  std::string body;
  try {
    if (auto asset = config().assets->find(path)) {
      content_type = std::move(asset->content_type);
      body = std::move(asset->bytes);
    } else {
      status = 404;
      content_type = "text/plain";
      body = "Not found";
    }
  } catch (const std::exception& error) {
    kLog.error("%s", error.what());
    status = 500;
    content_type = "text/plain";
    body = error.what();
  }
  id headers = objc::send(objc::cls("NSDictionary"), "dictionaryWithObject:forKey:", objc::string(content_type),
                          objc::string("Content-Type"));
  id response = objc::send(objc::send(objc::cls("NSHTTPURLResponse"), "alloc"), "initWithURL:statusCode:HTTPVersion:headerFields:",
                           url, status, objc::string("HTTP/1.1"), headers);
  objc::send<void>(task, "didReceiveResponse:", response);
  // dataWithBytes:length: copies the bytes, so body may go out of scope when the function returns.
  objc::send<void>(task, "didReceiveData:",
                   objc::send(objc::cls("NSData"), "dataWithBytes:length:", body.data(), static_cast<unsigned long>(body.size())));
  objc::send<void>(task, "didFinish");
  objc::send<void>(response, "release");
}

// Checks who is asking, then hands the text to receive_bridge_message together with the means to
// answer. Rejected messages are answered as well, because the page holds a promise that would
// otherwise stay pending.
void CocoaShell::bridge_message(id message, id reply) {
  // The reply block outlives this call: the answer may come later.
  id kept_reply = objc::send(reply, "copy");
  // To be called exactly once: it releases the copied block at the end, so a second call would use
  // freed memory and no call would leak it.
  auto answer = [kept_reply](const std::string& text) {
    auto handler = (void (^)(id, id))kept_reply;
    // The second argument is the error, and it is nil even for a refusal. Failures travel inside
    // the JSON text as "ok":false, so the page's promise is fulfilled, not rejected.
    handler(objc::string(text), static_cast<id>(nullptr));
    objc::send<void>(kept_reply, "release");
  };
  id page_url = objc::send(objc::send(webview_, "URL"), "absoluteString");
  const bool main_frame = objc::send<BOOL>(objc::send(message, "frameInfo"), "isMainFrame");
  id body = objc::send(message, "body");
  // All three must hold: the main frame sent it, the web view shows an app address, and the body
  // is a string. The last check comes before text(), which sends UTF8String and would raise an
  // exception on a number or a dictionary.
  if (!main_frame || !is_app_address(objc::text(page_url)) ||
      !objc::send<BOOL>(body, "isKindOfClass:", objc::cls("NSString"))) {
    answer(R"({"ok":false,"error":"the bridge answers only the app's own pages"})");
    return;
  }
  receive_bridge_message(objc::text(body), answer);
}

// Calls the decision handler exactly once on either path, as WebKit demands. A null target frame
// means the page asked for a new window, which is cancelled even for an app address.
void CocoaShell::decide_navigation(id action, id decision_handler) {
  auto decide = (void (^)(long))decision_handler;
  const std::string address = objc::text(objc::send(objc::send(objc::send(action, "request"), "URL"), "absoluteString"));
  id target = objc::send(action, "targetFrame");
  // The two about: addresses are what empty and inline frames load, so embedded frames of that
  // kind keep working.
  if (target != nullptr && (is_app_address(address) || address == "about:blank" || address == "about:srcdoc")) {
    decide(kNavigationAllow);
    return;
  }
  // Nothing outside the app loads in the window (it would get the bridge); links and new windows
  // go to the system's default handler.
  decide(kNavigationCancel);
  // Only new windows and clicked links reach the host. A script that sends the page to an outside
  // address is cancelled without anything being opened.
  if (target == nullptr || objc::send<long>(action, "navigationType") == kNavigationLinkActivated) {
    host().on_external_navigation(address);
  }
}

}  // namespace

// The constructor publishes the object through the_shell, so a second shell should not be made
// while the first one lives.
std::unique_ptr<Shell> make_shell(ShellHost& host, ShellConfig config) {
  return std::make_unique<CocoaShell>(host, std::move(config));
}

}  // namespace rookwise_lib::platform
