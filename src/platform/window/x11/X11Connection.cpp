/*
 * Opens an X display, finds out which extensions it has, interns the atoms, and reads window
 * properties and the window tree so that a protocol error becomes a false result. Each reader
 * begins a trap, makes one request that has a reply, and ends the trap without a sync; the
 * process-wide error handler hands the error code over in thread-local state. A trap must
 * therefore begin and end on one thread, and traps cannot nest: a second one clears the recorded
 * code, and its end stops trapping. A broken connection takes another path, through the exit
 * handler that marks that one connection lost.
 */
#include "platform/window/x11/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <mutex>

#include "frame/KelLog.h"

namespace kelcast {

namespace {

// The X error handler is process-wide and runs on the thread whose call got
// the error, so the trap is per thread.
thread_local bool t_trapping = false;
thread_local int t_trappedError = 0;

int OnXError(::Display* display, XErrorEvent* event) {
  if (t_trapping) {
    // Keeps the first error, so that a later one in the same trap cannot hide it. X error codes
    // start at 1, which leaves 0 free to mean none.
    if (t_trappedError == 0) t_trappedError = event->error_code;
    return 0;
  }
  char text[128] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  KEL_LOG(2) << "X error ignored: " << text << " (request " << static_cast<int>(event->request_code)
             << ", resource 0x" << std::hex << event->resourceid << ")";
  return 0;
}

int OnXIoError(::Display*) {
  return 0;  // the exit handler below says it, once per connection
}

// Xlib ends the process after a connection's I/O error unless this handler
// returns; it does, and the display then answers every call with a failure.
void OnXIoExit(::Display*, void* self) {
  static_cast<X11Connection*>(self)->MarkLost();
}

}  // namespace

void X11Connection::MarkLost() {
  // exchange returns the old value, so only the first call logs, even if two threads get here
  // together.
  if (!lost_.exchange(true)) KEL_LOG(3) << "X display " << name_ << " is gone";
}

std::unique_ptr<X11Connection> X11Connection::Open(const char* displayName, std::string& error) {
  static std::once_flag handlerOnce;
  // Both handlers belong to the process, not to a display, so they are installed once, before the
  // first display is opened.
  std::call_once(handlerOnce, [] {
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXIoError);
  });
  // Only a null name falls back to DISPLAY; an empty one ends in the error below.
  const char* name = displayName ? displayName : std::getenv("DISPLAY");
  if (!name || !*name) {
    error = "no X display: DISPLAY is not set";
    return nullptr;
  }
  ::Display* display = XOpenDisplay(name);
  if (!display) {
    error = std::string("cannot open the X display \"") + name + "\"";
    return nullptr;
  }
  std::unique_ptr<X11Connection> c(new X11Connection());
  c->display_ = display;
  c->name_ = name;
  // The handler keeps this raw pointer. Returning the unique_ptr moves ownership but not the
  // object, so the pointer holds until the destructor closes the display.
  XSetIOErrorExitHandler(display, OnXIoExit, c.get());
  c->root_ = DefaultRootWindow(display);
  int major = 0;
  int minor = 0;
  Bool pixmaps = False;
  int eventBase = 0;
  int errorBase = 0;
  c->hasShm_ = XShmQueryVersion(display, &major, &minor, &pixmaps) == True;
  c->hasComposite_ = XCompositeQueryExtension(display, &eventBase, &errorBase) == True;
  if (c->hasComposite_) {
    // The query overwrites both numbers with the server's answer: 0.4 passes the test, 0.1 turns
    // the extension off.
    major = 0;
    minor = 2;
    // Naming window pixmaps needs 0.2.
    c->hasComposite_ = XCompositeQueryVersion(display, &major, &minor) != 0 &&
                       (major > 0 || minor >= 2);
  }
  c->hasXTest_ = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) == True;
  c->hasRandr_ = XRRQueryExtension(display, &c->randrEventBase_, &errorBase) == True;
  if (c->hasRandr_) {
    major = 1;
    minor = 3;
    // Outputs, CRTCs and the primary output need 1.3.
    c->hasRandr_ = XRRQueryVersion(display, &major, &minor) != 0 && (major > 1 || minor >= 3);
  }
  // False makes the server create an atom that does not exist yet, so a property that no program
  // has set still gets a valid id to ask for.
  auto intern = [display](const char* atom) { return XInternAtom(display, atom, False); };
  Atoms& a = c->atoms_;
  a.netClientListStacking = intern("_NET_CLIENT_LIST_STACKING");
  a.netClientList = intern("_NET_CLIENT_LIST");
  a.netActiveWindow = intern("_NET_ACTIVE_WINDOW");
  a.netWmName = intern("_NET_WM_NAME");
  a.utf8String = intern("UTF8_STRING");
  a.netWmState = intern("_NET_WM_STATE");
  a.netWmStateHidden = intern("_NET_WM_STATE_HIDDEN");
  a.netWmStateMaxVert = intern("_NET_WM_STATE_MAXIMIZED_VERT");
  a.netWmStateMaxHorz = intern("_NET_WM_STATE_MAXIMIZED_HORZ");
  a.netWmStateFullscreen = intern("_NET_WM_STATE_FULLSCREEN");
  a.netFrameExtents = intern("_NET_FRAME_EXTENTS");
  a.wmState = intern("WM_STATE");
  a.xrootpmapId = intern("_XROOTPMAP_ID");
  return c;
}

X11Connection::~X11Connection() {
  if (display_) XCloseDisplay(display_);
}

void X11Connection::BeginTrap() {
  // No sync needed first: every request is made inside a trap, whose end
  // syncs, or is followed by a sync of its own (injected input).
  t_trapping = true;
  t_trappedError = 0;
}

int X11Connection::EndTrap(bool sync) {
  // Must come before trapping is switched off: requests without a reply report their errors late,
  // and XSync waits until those have reached the handler.
  if (sync) XSync(display_, False);
  t_trapping = false;
  return t_trappedError;
}

bool X11Connection::GetLongs(::Window window, Atom property, Atom type,
                             std::vector<unsigned long>& out) {
  out.clear();
  Atom actualType = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  BeginTrap();
  // The length is counted in 32-bit units, so one call reads at most 65536 items from the start of
  // the property.
  const int status = XGetWindowProperty(display_, window, property, 0, 1 << 16, False, type,
                                        &actualType, &format, &items, &after, &data);
  const int error = EndTrap(false);
  if (status != Success || error != 0) {
    if (data) XFree(data);
    return false;
  }
  // The item count is not tested: a property that exists but is empty gives true with an empty
  // `out`, so callers check the size before they index it.
  const bool ok = data && format == 32 && (type == AnyPropertyType || actualType == type);
  if (ok) {
    // Format-32 items arrive as longs, whatever the size of long.
    const auto* items32 = reinterpret_cast<const unsigned long*>(data);
    out.assign(items32, items32 + items);
  }
  if (data) XFree(data);
  return ok;
}

bool X11Connection::QueryTree(::Window window, ::Window& parent,
                              std::vector<::Window>* children) {
  ::Window root = 0;
  ::Window* list = nullptr;
  unsigned int count = 0;
  parent = 0;
  BeginTrap();
  const Status ok = XQueryTree(display_, window, &root, &parent, &list, &count);
  const int error = EndTrap(false);
  // `children` is replaced only on success; after a failure it keeps what it held, while `parent`
  // is already 0.
  if (ok && error == 0 && children) children->assign(list, list + count);
  if (list) XFree(list);
  return ok && error == 0;
}

bool X11Connection::GetText(::Window window, Atom property, std::string& text, Atom& type) {
  text.clear();
  type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  BeginTrap();
  // Takes whatever type the property has and hands it back, because the caller needs it to choose
  // the text decoding.
  const int status = XGetWindowProperty(display_, window, property, 0, 1 << 16, False,
                                        AnyPropertyType, &type, &format, &items, &after, &data);
  const int error = EndTrap(false);
  const bool ok = status == Success && error == 0 && data && format == 8;
  if (ok) text.assign(reinterpret_cast<const char*>(data), items);
  if (data) XFree(data);
  return ok;
}

}  // namespace kelcast
