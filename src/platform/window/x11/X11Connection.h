// One connection to an X server, shared by the X11 window, display and screen
// back ends. Xlib is not thread-safe by itself: every call on Display() is
// made with the connection's lock held (Locked). X protocol errors never end
// the process: inside a Trap they are recorded for the caller, elsewhere they
// are logged and ignored.
//
// Owner: whoever opened it (KelRealPlatform for the process, or a test); it
// must outlive the back ends over it. Any thread may call.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelcast {

class X11Connection {
 public:
  // `displayName` null takes $DISPLAY. Null, with `error`, when the display
  // cannot be opened.
  static std::unique_ptr<X11Connection> Open(const char* displayName, std::string& error);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  std::unique_lock<std::mutex> Locked() { return std::unique_lock<std::mutex>(mutex_); }
  // The calls below need the lock.
  ::Display* Display() const { return display_; }
  ::Window Root() const { return root_; }
  const std::string& Name() const { return name_; }
  bool HasShm() const { return hasShm_; }
  bool HasComposite() const { return hasComposite_; }
  bool HasXTest() const { return hasXTest_; }
  bool HasRandr() const { return hasRandr_; }
  int RandrEventBase() const { return randrEventBase_; }
  // The server has gone away (the connection broke).
  bool Lost() const { return lost_.load(); }
  void MarkLost();

  // Atoms used by the back ends, interned once at open.
  struct Atoms {
    Atom netClientListStacking, netClientList, netActiveWindow, netWmName, utf8String,
        netWmState, netWmStateHidden, netWmStateMaxVert, netWmStateMaxHorz,
        netWmStateFullscreen, netFrameExtents, wmState, xrootpmapId;
  };
  const Atoms& atoms() const { return atoms_; }

  // Errors of the calls between Begin and End (which syncs with the server);
  // End returns the first error code, 0 when there was none. A request made
  // outside a trap must be synced at once, so that its error is not taken
  // for the next trap's.
  // `sync` false is for traps around requests with a reply: their error
  // comes in the reply's place, before the call returns, so no extra round
  // trip is needed.
  void BeginTrap();
  int EndTrap(bool sync = true);

  // A window property of 32-bit items (Window, Atom, CARDINAL lists): false
  // when it is absent or of another format.
  bool GetLongs(::Window window, Atom property, Atom type, std::vector<unsigned long>& out);
  // The window's parent and (when `children` is given) its children, bottom
  // of the stack first; false for an unknown window.
  bool QueryTree(::Window window, ::Window& parent, std::vector<::Window>* children = nullptr);
  // A text property's bytes and its type (UTF8_STRING, STRING...).
  bool GetText(::Window window, Atom property, std::string& text, Atom& type);

 private:
  X11Connection() = default;

  std::mutex mutex_;  // serialises every Xlib call on display_
  ::Display* display_ = nullptr;
  ::Window root_ = 0;
  std::string name_;
  bool hasShm_ = false;
  bool hasComposite_ = false;
  bool hasXTest_ = false;
  bool hasRandr_ = false;
  int randrEventBase_ = 0;
  Atoms atoms_{};
  std::atomic<bool> lost_{false};
};

}  // namespace kelcast
