/*
 * Answers window, display, process and screen queries from plain vectors that the script methods
 * edit. Methods that touch those vectors lock mutex_ once, then use Find and the Locked helpers,
 * which expect it held; std::mutex is not recursive, so a method holding it must not call another
 * that locks. A picture is built from the usable monitors' rectangles, then windows_ walked from
 * back to front, then the render counter. The order of windows_ therefore decides painting, hit
 * testing and enumeration alike, and the parent links decide what is shown, excluded, raised or
 * destroyed together.
 */
#include "platform/sim/SimDesktop.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwctype>

namespace kelcast {

namespace {

// Rectangles are half-open, so ones that merely touch do not intersect: spans 0 to 1920 and 1920
// to 3000 give left 1920 and right 1920, hence false. `out` is written even then and holds no
// usable area.
bool Intersect(const RECT& a, const RECT& b, RECT& out) {
  out.left = std::max(a.left, b.left);
  out.top = std::max(a.top, b.top);
  out.right = std::min(a.right, b.right);
  out.bottom = std::min(a.bottom, b.bottom);
  return out.left < out.right && out.top < out.bottom;
}

// Both the stored process names and the names looked up pass through here, which makes the process
// table case-insensitive. towlower follows the current C locale.
std::wstring Lower(const std::wstring& s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}

}  // namespace

SimDesktop::SimDesktop() { Reset(); }

// Also serves as the constructor's set-up. renders_ is left alone, so the picture counter goes on
// rising across a reset instead of starting over.
void SimDesktop::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  monitors_.assign(1, SimMonitorConfig{});
  windows_.clear();
  // Handle numbers start over too, so a handle kept from before a reset can come to name a new
  // window.
  nextHandle_ = 0x00020000;
  foreground_ = 0;
  cursor_ = POINT{};
  cursorShown_ = false;
  cursorImage_ = ArrowCursor();
  processes_.clear();
  launches_.clear();
  launchFails_ = false;
  input_.clear();
  slideShow_.store(false);
  tickOffset_.store(0);
  timerBegins_.store(0);
  timerEnds_.store(0);
  priorityHints_.store(0);
}

// ---------------------------------------------------------------- monitors

void SimDesktop::ClearMonitors() {
  std::lock_guard<std::mutex> lock(mutex_);
  monitors_.clear();
}

int SimDesktop::AddMonitor(const SimMonitorConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  monitors_.push_back(config);
  return static_cast<int>(monitors_.size()) - 1;
}

// Setting a mode also marks the monitor as having one, so an entry added with hasMode false can
// become usable or primary through this call.
bool SimDesktop::SetMonitorMode(int index, const KelDisplayMode& mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || index >= static_cast<int>(monitors_.size())) return false;
  monitors_[index].mode = mode;
  monitors_[index].hasMode = true;
  return true;
}

bool SimDesktop::RotateMonitor(int index, int orientation) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index < 0 || index >= static_cast<int>(monitors_.size())) return false;
  KelDisplayMode& mode = monitors_[index].mode;
  // Odd orientations are the quarter turns, so only a change of parity swaps the sides: 1920x1080
  // going from 0 to 1 becomes 1080x1920, while 1 to 3 keeps the size. The position stays as it
  // was.
  if ((mode.orientation & 1) != (orientation & 1)) std::swap(mode.width, mode.height);
  mode.orientation = orientation;
  return true;
}

void SimDesktop::SetPrimaryResolution(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int primary = PrimaryIndexLocked();
  if (primary < 0) return;
  monitors_[primary].mode.width = width;
  monitors_[primary].mode.height = height;
}

// The first entry that is attached, flagged primary and has a mode wins, even if several are
// flagged. Callers must handle -1, which is what a cleared monitor list gives.
int SimDesktop::PrimaryIndexLocked() const {
  for (size_t i = 0; i < monitors_.size(); ++i) {
    const DWORD flags = monitors_[i].stateFlags;
    if ((flags & kDisplayAttachedToDesktop) && (flags & kDisplayPrimaryDevice) &&
        monitors_[i].hasMode)
      return static_cast<int>(i);
  }
  return -1;
}

// Right and bottom are exclusive: a 1080x1920 mode at x 1920, y 0 gives {1920, 0, 3000, 1920}.
RECT SimDesktop::MonitorRectLocked(size_t index) const {
  const KelDisplayMode& m = monitors_[index].mode;
  return RECT{m.x, m.y, m.x + m.width, m.y + m.height};
}

bool SimDesktop::MonitorUsableLocked(size_t index) const {
  const SimMonitorConfig& m = monitors_[index];
  return m.hasMode && (m.stateFlags & kDisplayAttachedToDesktop) && m.mode.width > 0 &&
         m.mode.height > 0;
}

// Callers count up from 0 until this returns false. Detached monitors and those without a mode are
// listed too, so the state flags have to be checked by the caller.
bool SimDesktop::EnumDisplayDevice(uint32_t index, KelDisplayDevice& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= monitors_.size()) return false;
  const SimMonitorConfig& m = monitors_[index];
  device.name = m.name;
  device.deviceString = m.deviceString;
  device.deviceId = m.deviceId;
  device.stateFlags = m.stateFlags;
  return true;
}

bool SimDesktop::GetCurrentMode(const std::wstring& deviceName, KelDisplayMode& mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : monitors_) {
    // Exact, case-sensitive comparison; the first entry with the name decides, so a second one
    // under the same name is not consulted.
    if (m.name != deviceName) continue;
    if (!m.hasMode) return false;
    mode = m.mode;
    return true;
  }
  return false;
}

// Picks the usable monitor that shares the largest area with `rect`. For a 1000x500 rectangle with
// 300 columns on one monitor and 700 on the next, the areas are 150000 and 350000, so the second
// wins; on a tie the earlier one stays.
HMONITOR SimDesktop::MonitorFromRect(const RECT& rect, bool defaultToPrimary) {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t bestArea = 0;
  HMONITOR best{};
  for (size_t i = 0; i < monitors_.size(); ++i) {
    if (!MonitorUsableLocked(i)) continue;
    RECT common{};
    if (!Intersect(rect, MonitorRectLocked(i), common)) continue;
    const int64_t area = int64_t(RectWidth(common)) * RectHeight(common);
    if (area > bestArea) {
      bestArea = area;
      // A handle is the index plus 1, since the zero handle has to mean "no monitor". It follows
      // the position in monitors_, not the monitor itself.
      best = HandleFromNumber<HMONITOR>(static_cast<uint32_t>(i + 1));
    }
  }
  // Reached with no match when the rectangle lies off all usable monitors or is empty; without the
  // fallback, or without a primary, the result is the null handle.
  if (best == HMONITOR{} && defaultToPrimary) {
    const int primary = PrimaryIndexLocked();
    if (primary >= 0) best = HandleFromNumber<HMONITOR>(static_cast<uint32_t>(primary + 1));
  }
  return best;
}

void SimDesktop::GetPrimaryResolution(int& width, int& height) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int primary = PrimaryIndexLocked();
  width = primary < 0 ? 0 : monitors_[primary].mode.width;
  height = primary < 0 ? 0 : monitors_[primary].mode.height;
}

std::wstring SimDesktop::GetMainMonitorName() {
  std::lock_guard<std::mutex> lock(mutex_);
  const int primary = PrimaryIndexLocked();
  return primary < 0 ? std::wstring() : monitors_[primary].name;
}

// ---------------------------------------------------------------- windows

SimDesktop::Window* SimDesktop::Find(HWND window) {
  for (auto& w : windows_)
    if (w.handle == window) return &w;
  return nullptr;
}

// Walks up the parent links; a window is not its own ancestor, so callers that mean the whole
// subtree also compare the handle. A parent that is no longer listed ends the walk with false.
bool SimDesktop::HasAncestorLocked(const Window& w, HWND ancestor) {
  HWND parent = w.config.parent;
  // The depth limit ends the walk if parent links form a ring.
  for (int depth = 0; parent != 0 && depth < 64; ++depth) {
    if (parent == ancestor) return true;
    const Window* p = Find(parent);
    if (!p) return false;
    parent = p->config.parent;
  }
  return false;
}

// One hidden or minimised window on the way up hides everything below it. The walk must reach a
// window with parent 0 to succeed, so a child whose parent is not listed is not shown.
bool SimDesktop::ShownLocked(const Window& w) {
  const Window* cur = &w;
  for (int depth = 0; cur && depth < 64; ++depth) {
    if (!cur->config.visible || cur->config.iconic) return false;
    if (cur->config.parent == 0) return true;
    cur = Find(cur->config.parent);
  }
  return false;
}

HWND SimDesktop::AddWindow(const SimWindowConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window w;
  w.handle = HandleFromNumber<HWND>(nextHandle_);
  // Steps of 4 from 0x00020000 keep the numbers apart: the first window gets 0x00020000, the
  // second 0x00020004, both clear of the desktop's 0x00010010.
  nextHandle_ += 4;
  w.config = config;
  // The front is the top of the Z order, so a child added after its parent lies above it. The
  // insertion shifts the other entries and invalidates pointers from Find.
  windows_.insert(windows_.begin(), w);
  return w.handle;
}

bool SimDesktop::DestroyWindow(HWND window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto before = windows_.size();
  // A window takes its descendants with it.
  std::vector<HWND> gone{window};
  // The list grows while it is walked: children found for one entry are appended and get their own
  // turn, so grandchildren follow. Indexing is needed because push_back may reallocate and would
  // invalidate iterators.
  for (size_t i = 0; i < gone.size(); ++i)
    for (const auto& w : windows_)
      if (w.config.parent == gone[i]) gone.push_back(w.handle);
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [&](const Window& w) {
                                  return std::find(gone.begin(), gone.end(), w.handle) !=
                                         gone.end();
                                }),
                 windows_.end());
  // True when at least one entry went. foreground_ is not touched and can still hold the destroyed
  // handle.
  return windows_.size() != before;
}

bool SimDesktop::MoveWindow(HWND window, const RECT& rect) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* w = Find(window);
  if (!w) return false;
  w->config.rect = rect;
  return true;
}

bool SimDesktop::SetVisible(HWND window, bool visible) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* w = Find(window);
  if (!w) return false;
  w->config.visible = visible;
  return true;
}

bool SimDesktop::SetIconic(HWND window, bool iconic) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* w = Find(window);
  if (!w) return false;
  w->config.iconic = iconic;
  return true;
}

bool SimDesktop::SetZoomed(HWND window, bool zoomed) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* w = Find(window);
  if (!w) return false;
  w->config.zoomed = zoomed;
  return true;
}

bool SimDesktop::SetTitle(HWND window, const std::wstring& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* w = Find(window);
  if (!w) return false;
  w->config.title = title;
  return true;
}

bool SimDesktop::SetColour(HWND window, uint32_t colour) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* w = Find(window);
  if (!w) return false;
  w->config.colour = colour;
  return true;
}

bool SimDesktop::BringToTop(HWND window) {
  std::lock_guard<std::mutex> lock(mutex_);
  Window* target = Find(window);
  if (!target) return false;
  std::vector<Window> moved;
  std::vector<Window> rest;
  // Splits the list in two while keeping the order inside both parts. With popup, child, main from
  // top to bottom, and child belonging to main, raising main gives child, main, popup. windows_
  // must stay intact during the loop, as HasAncestorLocked searches it; the swap comes last.
  for (const auto& w : windows_) {
    if (w.handle == window || HasAncestorLocked(w, window))
      moved.push_back(w);
    else
      rest.push_back(w);
  }
  moved.insert(moved.end(), rest.begin(), rest.end());
  windows_.swap(moved);
  return true;
}

void SimDesktop::SetForegroundWindow(HWND window) {
  std::lock_guard<std::mutex> lock(mutex_);
  foreground_ = window;
}

void SimDesktop::SetCursorPos(POINT point) {
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_ = point;
}

void SimDesktop::SetCursorShown(bool shown) {
  std::lock_guard<std::mutex> lock(mutex_);
  cursorShown_ = shown;
}

void SimDesktop::SetCursorImage(const KelCursorImage& image) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t serial = cursorImage_.serial;
  cursorImage_ = image;
  // The serial is the desktop's own and the caller's is dropped. It rises with each new image,
  // even an identical one, so a reader can compare serials to notice a change without comparing
  // pixels.
  cursorImage_.serial = serial + 1;
}

bool SimDesktop::GetCursorImage(KelCursorImage& cursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  // On false the caller's struct is left untouched. An image with no width or height counts as no
  // cursor even when shown.
  if (!cursorShown_ || cursorImage_.width <= 0 || cursorImage_.height <= 0) return false;
  cursor.position = cursor_;
  cursor.hotX = cursorImage_.hotX;
  cursor.hotY = cursorImage_.hotY;
  cursor.width = cursorImage_.width;
  cursor.height = cursorImage_.height;
  cursor.serial = cursorImage_.serial;
  cursor.pixels = cursorImage_.pixels;  // assign reuses the caller's buffer
  return true;
}

bool SimDesktop::IsWindow(HWND window) {
  if (window == kDesktopWindow) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return Find(window) != nullptr;
}

// Differs from ShownLocked in one point: minimised windows still count as visible here, so a
// caller that wants what is on screen must ask IsIconic as well.
bool SimDesktop::IsWindowVisible(HWND window) {
  if (window == kDesktopWindow) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* w = Find(window);
  if (!w) return false;
  // As on the real system: visible only when its ancestors are visible too.
  for (const Window* cur = w; cur;) {
    if (!cur->config.visible) return false;
    if (cur->config.parent == 0) return true;
    cur = Find(cur->config.parent);
  }
  return false;
}

bool SimDesktop::IsIconic(HWND window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* w = Find(window);
  return w && w->config.iconic;
}

bool SimDesktop::IsZoomed(HWND window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* w = Find(window);
  return w && w->config.zoomed;
}

// The desktop window takes the primary monitor's rectangle and succeeds even without a primary,
// then with an empty one. A minimised window reports kIconicRect while its stored rectangle waits
// for the restore.
bool SimDesktop::GetWindowRect(HWND window, RECT& rect) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (window == kDesktopWindow) {
    const int primary = PrimaryIndexLocked();
    rect = primary < 0 ? RECT{} : MonitorRectLocked(primary);
    return true;
  }
  const Window* w = Find(window);
  if (!w) return false;
  rect = w->config.iconic ? kIconicRect : w->config.rect;
  return true;
}

bool SimDesktop::GetExtendedFrameBounds(HWND window, RECT& rect) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* w = Find(window);
  if (!w || w->config.frameBoundsFail) return false;
  if (w->config.iconic) {
    rect = kIconicRect;
    return true;
  }
  // The top edge is not inset: {100, 100, 500, 400} with an inset of 8 gives {108, 100, 492, 392}.
  rect = w->config.rect;
  rect.left += w->config.frameInset;
  rect.right -= w->config.frameInset;
  rect.bottom -= w->config.frameInset;
  return true;
}

std::wstring SimDesktop::GetClassName(HWND window) {
  if (window == kDesktopWindow) return L"#32769";
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* w = Find(window);
  return w ? w->config.className : std::wstring();
}

std::wstring SimDesktop::GetWindowText(HWND window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* w = Find(window);
  return w ? w->config.title : std::wstring();
}

HWND SimDesktop::GetParent(HWND window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* w = Find(window);
  return w ? w->config.parent : 0;
}

HWND SimDesktop::GetOwner(HWND window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* w = Find(window);
  return w ? w->config.owner : 0;
}

std::vector<HWND> SimDesktop::EnumTopLevelWindows() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<HWND> out;
  for (const auto& w : windows_)
    if (w.config.parent == 0) out.push_back(w.handle);
  return out;
}

HWND SimDesktop::GetForegroundWindow() {
  std::lock_guard<std::mutex> lock(mutex_);
  return foreground_;
}

HWND SimDesktop::WindowFromPoint(POINT p) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Top first, so the first hit is the topmost window, and it may be a child. The cheap bounds
  // test precedes ShownLocked, which has to search for the parents. Right and bottom edges lie
  // outside.
  for (const auto& w : windows_) {
    const RECT& r = w.config.rect;
    if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom && ShownLocked(w))
      return w.handle;
  }
  return kDesktopWindow;
}

POINT SimDesktop::GetCursorPos() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursor_;
}

void SimDesktop::InjectInput(const KelInputEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  input_.push_back(event);
  // A mouse move also places the cursor, so GetCursorPos and later cursor images follow it; other
  // kinds of event are just recorded.
  if (event.kind == KelInputEvent::kMouseMove) cursor_ = POINT{event.x, event.y};
}

std::vector<KelInputEvent> SimDesktop::InjectedInput() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return input_;
}

// ---------------------------------------------------------------- processes

void SimDesktop::AddProcess(const std::wstring& exeName) {
  std::lock_guard<std::mutex> lock(mutex_);
  processes_.push_back(Lower(exeName));
}

bool SimDesktop::RemoveProcess(const std::wstring& exeName) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(processes_.begin(), processes_.end(), Lower(exeName));
  if (it == processes_.end()) return false;
  processes_.erase(it);
  return true;
}

int SimDesktop::CountProcesses(const std::wstring& exeName) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(processes_.begin(), processes_.end(), Lower(exeName)));
}

void SimDesktop::SetShellLaunchFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  launchFails_ = fails;
}

bool SimDesktop::ShellLaunch(const std::wstring& verb, const std::wstring& file,
                             const std::wstring& parameters) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recorded before the failure switch is looked at, so failed attempts show up in ShellLaunches
  // too.
  launches_.push_back(SimShellLaunch{verb, file, parameters});
  if (launchFails_) return false;
  const std::wstring lower = Lower(file);
  // The size check protects the subtraction and refuses a bare ".exe". A file such as
  // "C:\Tools\App.EXE" is lowered, matches, and enters the table as "app.exe"; anything else
  // succeeds without adding a process.
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, L".exe") == 0) {
    const size_t slash = lower.find_last_of(L"\\/");
    processes_.push_back(slash == std::wstring::npos ? lower : lower.substr(slash + 1));
  }
  return true;
}

// Removes all instances of the name and returns how many there were, 0 if none ran.
int SimDesktop::TerminateProcesses(const std::wstring& exeName) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::wstring lower = Lower(exeName);
  const auto before = processes_.size();
  processes_.erase(std::remove(processes_.begin(), processes_.end(), lower), processes_.end());
  return static_cast<int>(before - processes_.size());
}

std::vector<SimShellLaunch> SimDesktop::ShellLaunches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return launches_;
}

uint32_t SimDesktop::GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // Keeps the low 32 bits, so the value wraps after about 49.7 days of milliseconds. Callers
  // should compare ticks by unsigned subtraction, which stays right across one wrap.
  return static_cast<uint32_t>(ms) + tickOffset_.load();
}

// ---------------------------------------------------------------- pictures

void SimDesktop::PaintWindowLocked(const Window& w, const RECT& area, uint8_t* dst) {
  painter_.PaintRect(w.config.rect, w.config.colour, w.config.stripeColour, area, dst);
}

// Paints the desktop as seen through `area`, with rows packed at 4 bytes a pixel: 1920x1080 needs
// 8294400 bytes. An empty area fails before `out` is touched.
bool SimDesktop::RenderArea(const RECT& area, const std::vector<HWND>& excluded,
                            std::vector<uint8_t>& out) {
  if (RectWidth(area) <= 0 || RectHeight(area) <= 0) return false;
  const size_t bytes = size_t(RectWidth(area)) * RectHeight(area) * 4;
  // A buffer of the right size is kept, so repeated captures of one area do not allocate;
  // usableMonitors_ is a member for the same reason.
  if (out.size() != bytes) out.resize(bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  usableMonitors_.clear();
  for (size_t i = 0; i < monitors_.size() && i < 32; ++i)
    if (MonitorUsableLocked(i)) usableMonitors_.push_back(MonitorRectLocked(i));
  painter_.PaintBackground(usableMonitors_, area, out.data());
  // Reverse order paints the bottom window first, so that higher ones cover it.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (!ShownLocked(*it)) continue;
    bool skip = false;
    for (HWND ex : excluded)
      if (ex != 0 && (it->handle == ex || HasAncestorLocked(*it, ex))) skip = true;
    if (!skip) PaintWindowLocked(*it, area, out.data());
  }
  // fetch_add returns the old value, so the first picture carries 1. The stamp comes last, or a
  // window in the corner would paint over it.
  SimPicturePainter::StampCounter(renders_.fetch_add(1) + 1, area, out.data());
  return true;
}

// Draws one window with its children, whatever covers it on the desktop. A hidden target still
// renders, but its children do not, since ShownLocked sees the hidden parent; a minimised target
// fails.
bool SimDesktop::RenderWindow(HWND window, RECT& rect, std::vector<uint8_t>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Window* target = Find(window);
  if (!target || target->config.iconic) return false;
  // Taken under the same lock as the painting, so `rect` and the pixels belong to the same moment.
  // It is already overwritten when an empty rectangle makes the call fail.
  rect = target->config.rect;
  if (RectWidth(rect) <= 0 || RectHeight(rect) <= 0) return false;
  const size_t bytes = size_t(RectWidth(rect)) * RectHeight(rect) * 4;
  if (out.size() != bytes) out.resize(bytes);
  std::memset(out.data(), 0, bytes);
  PaintWindowLocked(*target, rect, out.data());
  // Its own children belong to its content; nothing else does.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (HasAncestorLocked(*it, window) && ShownLocked(*it)) PaintWindowLocked(*it, rect, out.data());
  SimPicturePainter::StampCounter(renders_.fetch_add(1) + 1, rect, out.data());
  return true;
}

}  // namespace kelcast
