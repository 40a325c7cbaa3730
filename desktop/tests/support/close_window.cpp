// Asks a top-level X11 window to close, as a window manager does when the user clicks its close
// button: a WM_DELETE_WINDOW client message. Exits 1 when no window has the title.
//   qm_test_close_window <title>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <iostream>
#include <string>

namespace {

// Compares the window's WM_NAME byte for byte with the title, so a partial or differently cased
// title does not match. A window without the property counts as no match, and the value Xlib hands
// out has to be released with XFree here.
bool has_title(Display* display, Window window, const std::string& title) {
  XTextProperty property{};
  if (XGetWMName(display, window, &property) == 0 || property.value == nullptr) return false;
  const bool match = std::string(reinterpret_cast<const char*>(property.value), property.nitems) == title;
  XFree(property.value);
  return match;
}

// Searches depth first, testing the window itself before its children, and returns 0 when nothing
// matches. It goes below the root's direct children because a window manager may wrap an
// application's window in a frame of its own.
Window find_window(Display* display, Window parent, const std::string& title) {
  if (has_title(display, parent, title)) return parent;
  Window root = 0;
  Window parent_of = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, parent, &root, &parent_of, &children, &count) == 0) return 0;
  Window found = 0;
  // The loop ends through its condition rather than a return, so the child list is still freed
  // after a match.
  for (unsigned int i = 0; i < count && found == 0; ++i) found = find_window(display, children[i], title);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: qm_test_close_window <title>\n";
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::cerr << "qm_test_close_window: cannot open the display\n";
    return 2;
  }
  const Window window = find_window(display, DefaultRootWindow(display), argv[1]);
  if (window == 0) {
    std::cerr << "qm_test_close_window: no window titled " << argv[1] << "\n";
    XCloseDisplay(display);
    return 1;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 means the data is read as longs: l[0] carries the protocol atom and l[1] the time.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the X server delivers the event to the client that created the
  // window.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
