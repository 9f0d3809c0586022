#include "platform/screen/x11/X11ScreenSource.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "frame/KelLog.h"
#include "platform/window/x11/X11Connection.h"

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return RECT{};
  return r;
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Rows of a 32-bit X image (B,G,R,X on a little-endian server) into B,G,R,A
// with A = 0xFF. Images of pixmaps carry no colour masks; the layout is the
// root visual's, checked once (X11ScreenSource's constructor).
bool CopyImage(const XImage* image, int w, int h, uint8_t* dst, size_t dstStride) {
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) return false;
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
    auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
    for (int x = 0; x < w; ++x) out[x] = src[x] | kOpaqueBlack;
  }
  return true;
}

void FillOpaqueBlack(uint8_t* dst, size_t pixels) {
  auto* p = reinterpret_cast<uint32_t*>(dst);
  std::fill(p, p + pixels, kOpaqueBlack);
}

}  // namespace

X11ScreenSource::X11ScreenSource(X11Connection& connection) : x_(connection) {
  auto lock = x_.Locked();
  ::Display* d = x_.Display();
  rootDepth_ = DefaultDepth(d, DefaultScreen(d));
  const Visual* visual = DefaultVisual(d, DefaultScreen(d));
  layoutKnown_ = (rootDepth_ == 24 || rootDepth_ == 32) && visual->red_mask == 0xFF0000 &&
                 visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
  if (!layoutKnown_) {
    KEL_LOG(3) << "X display " << x_.Name() << " has depth " << rootDepth_
               << " or a colour layout other than 8-bit B,G,R: no pictures";
  }
  shmUsable_ = x_.HasShm();
  if (x_.HasComposite()) {
    x_.BeginTrap();
    XCompositeRedirectSubwindows(d, x_.Root(), CompositeRedirectAutomatic);
    redirected_ = x_.EndTrap() == 0;
  }
  if (!redirected_) {
    KEL_LOG(2) << "X display " << x_.Name()
               << " has no usable Composite: a window's picture is what the screen shows of it";
  }
}

X11ScreenSource::~X11ScreenSource() {
  auto lock = x_.Locked();
  FreeSegmentLocked();
  if (redirected_) {
    x_.BeginTrap();
    XCompositeUnredirectSubwindows(x_.Display(), x_.Root(), CompositeRedirectAutomatic);
    x_.EndTrap();
  }
}

void X11ScreenSource::FreeSegmentLocked() {
  if (segmentBytes_ == 0) return;
  XShmDetach(x_.Display(), &segment_);
  XSync(x_.Display(), False);
  shmdt(segment_.shmaddr);
  segment_ = XShmSegmentInfo{};
  segmentBytes_ = 0;
}

bool X11ScreenSource::EnsureSegmentLocked(size_t bytes) {
  if (bytes <= segmentBytes_) return true;
  FreeSegmentLocked();
  segment_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment_.shmid < 0) return false;
  segment_.shmaddr = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
  if (segment_.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    segment_ = XShmSegmentInfo{};
    return false;
  }
  segment_.readOnly = False;
  x_.BeginTrap();
  XShmAttach(x_.Display(), &segment_);
  const int error = x_.EndTrap();
  // Marked for removal at once: it goes away with the last detach, also if
  // this process dies.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (error != 0) {
    shmdt(segment_.shmaddr);
    segment_ = XShmSegmentInfo{};
    return false;
  }
  segmentBytes_ = bytes;
  return true;
}

bool X11ScreenSource::ShmReadLocked(Drawable drawable, int x, int y, int w, int h, uint8_t* dst,
                                    size_t dstStride) {
  ::Display* d = x_.Display();
  const int screen = DefaultScreen(d);
  // An image header costs no round trip; the one segment, grown to the
  // largest read so far, holds the pixels of every read.
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(rootDepth_),
                                  ZPixmap, nullptr, &segment_, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h));
  if (!image) return false;
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h);
  if (!EnsureSegmentLocked(bytes)) {
    XDestroyImage(image);
    KEL_LOG(2) << "MIT-SHM unusable on " << x_.Name() << ", reading with XGetImage";
    shmUsable_ = false;
    return false;
  }
  image->data = segment_.shmaddr;
  image->obdata = reinterpret_cast<char*>(&segment_);
  x_.BeginTrap();
  const Bool ok = XShmGetImage(d, drawable, image, x, y, AllPlanes);
  const bool read = x_.EndTrap() == 0 && ok && CopyImage(image, w, h, dst, dstStride);
  image->data = nullptr;
  XDestroyImage(image);  // the header only: the pixels live in the segment
  if (read) ++shmReads_;
  return read;
}

bool X11ScreenSource::ReadLocked(Drawable drawable, int depth, int x, int y, int w, int h,
                                 uint8_t* dst, size_t dstStride) {
  if (w <= 0 || h <= 0) return true;
  if (!layoutKnown_) return false;
  if (shmUsable_ && depth == rootDepth_ && ShmReadLocked(drawable, x, y, w, h, dst, dstStride))
    return true;
  x_.BeginTrap();
  XImage* image = XGetImage(x_.Display(), drawable, x, y, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  const int error = x_.EndTrap();
  if (!image) return false;
  const bool ok = error == 0 && CopyImage(image, w, h, dst, dstStride);
  XDestroyImage(image);
  if (ok) ++plainReads_;
  return ok;
}

bool X11ScreenSource::RootSizeLocked(int& width, int& height) {
  ::Window root = 0;
  int x = 0;
  int y = 0;
  unsigned int w = 0;
  unsigned int h = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (!XGetGeometry(x_.Display(), x_.Root(), &root, &x, &y, &w, &h, &border, &depth)) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

bool X11ScreenSource::RenderArea(const RECT& area, const std::vector<HWND>& excluded,
                                 std::vector<uint8_t>& out) {
  const int w = RectWidth(area);
  const int h = RectHeight(area);
  if (w <= 0 || h <= 0) return false;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  if (out.size() != bytes) out.resize(bytes);
  auto lock = x_.Locked();
  int rootW = 0;
  int rootH = 0;
  if (!RootSizeLocked(rootW, rootH)) return false;
  const RECT inside = Intersect(area, RECT{0, 0, rootW, rootH});
  if (inside != area) FillOpaqueBlack(out.data(), static_cast<size_t>(w) * h);
  if (!Empty(inside)) {
    const size_t stride = static_cast<size_t>(w) * 4;
    uint8_t* dst = out.data() + static_cast<size_t>(inside.top - area.top) * stride +
                   static_cast<size_t>(inside.left - area.left) * 4;
    if (!ReadLocked(x_.Root(), rootDepth_, inside.left, inside.top, RectWidth(inside),
                    RectHeight(inside), dst, stride)) {
      return false;
    }
  }
  if (!excluded.empty()) ComposeLocked(area, excluded, out.data());
  return true;
}

::Window X11ScreenSource::TopLevelOfLocked(::Window window) {
  for (int depth = 0; depth < 64; ++depth) {
    ::Window parent = 0;
    if (!x_.QueryTree(window, parent)) return 0;
    if (parent == x_.Root()) return window;
    if (parent == 0) return 0;
    window = parent;
  }
  return 0;
}

std::vector<X11ScreenSource::TopLevel> X11ScreenSource::TopLevelsLocked() {
  std::vector<TopLevel> levels;
  ::Window parent = 0;
  std::vector<::Window> children;
  if (!x_.QueryTree(x_.Root(), parent, &children)) return levels;
  for (::Window child : children) {
    XWindowAttributes a;
    x_.BeginTrap();
    const Status got = XGetWindowAttributes(x_.Display(), child, &a);
    if (x_.EndTrap(false) != 0 || !got || a.map_state != IsViewable || a.c_class == InputOnly)
      continue;
    TopLevel t;
    t.window = child;
    t.rect = RECT{a.x, a.y, a.x + a.width + 2 * a.border_width,
                  a.y + a.height + 2 * a.border_width};
    t.depth = a.depth;
    levels.push_back(t);
  }
  return levels;
}

bool X11ScreenSource::PaintWindowPartLocked(const TopLevel& source, const RECT& part,
                                            const RECT& area, uint8_t* dst) {
  x_.BeginTrap();
  const Pixmap pixmap = XCompositeNameWindowPixmap(x_.Display(), source.window);
  const int err = x_.EndTrap();
  if (err != 0 || pixmap == 0) return false;
  const size_t stride = static_cast<size_t>(RectWidth(area)) * 4;
  uint8_t* at = dst + static_cast<size_t>(part.top - area.top) * stride +
                static_cast<size_t>(part.left - area.left) * 4;
  const bool ok = ReadLocked(pixmap, source.depth, part.left - source.rect.left,
                             part.top - source.rect.top, RectWidth(part), RectHeight(part), at,
                             stride);
  XFreePixmap(x_.Display(), pixmap);
  return ok;
}

void X11ScreenSource::PaintBackgroundLocked(const RECT& part, const RECT& area, uint8_t* dst) {
  const size_t stride = static_cast<size_t>(RectWidth(area)) * 4;
  uint8_t* at = dst + static_cast<size_t>(part.top - area.top) * stride +
                static_cast<size_t>(part.left - area.left) * 4;
  std::vector<unsigned long> pixmap;
  if (x_.GetLongs(x_.Root(), x_.atoms().xrootpmapId, XA_PIXMAP, pixmap) && !pixmap.empty() &&
      ReadLocked(static_cast<Drawable>(pixmap[0]), rootDepth_, part.left, part.top,
                 RectWidth(part), RectHeight(part), at, stride)) {
    return;
  }
  for (int y = 0; y < RectHeight(part); ++y)
    FillOpaqueBlack(at + static_cast<size_t>(y) * stride, static_cast<size_t>(RectWidth(part)));
}

void X11ScreenSource::ComposeLocked(const RECT& area, const std::vector<HWND>& excluded,
                                    uint8_t* dst) {
  if (!redirected_) return;
  std::vector<::Window> hidden;
  for (HWND handle : excluded) {
    if (handle == 0) continue;
    const ::Window top = TopLevelOfLocked(handle);
    if (top != 0) hidden.push_back(top);
  }
  if (hidden.empty()) return;
  const std::vector<TopLevel> levels = TopLevelsLocked();
  auto isHidden = [&hidden](::Window w) {
    return std::find(hidden.begin(), hidden.end(), w) != hidden.end();
  };
  // Inside each hidden window, paint everything but the hidden windows from
  // the bottom up; outside them the screen is already right.
  for (const TopLevel& level : levels) {
    if (!isHidden(level.window)) continue;
    const RECT hole = Intersect(level.rect, area);
    if (Empty(hole)) continue;
    PaintBackgroundLocked(hole, area, dst);
    for (const TopLevel& other : levels) {
      if (isHidden(other.window)) continue;
      const RECT part = Intersect(other.rect, hole);
      if (Empty(part)) continue;
      if (!PaintWindowPartLocked(other, part, area, dst)) {
        KEL_LOG(2) << "window 0x" << std::hex << other.window << " not composed";
      }
    }
  }
}

bool X11ScreenSource::RenderWindow(HWND window, RECT& rect, std::vector<uint8_t>& out) {
  if (window == 0) return false;
  auto lock = x_.Locked();
  XWindowAttributes a;
  x_.BeginTrap();
  const Status got = XGetWindowAttributes(x_.Display(), window, &a);
  if (x_.EndTrap(false) != 0 || !got || a.map_state != IsViewable) return false;
  int rootX = 0;
  int rootY = 0;
  ::Window child = 0;
  x_.BeginTrap();
  const Bool translated =
      XTranslateCoordinates(x_.Display(), window, x_.Root(), 0, 0, &rootX, &rootY, &child);
  if (x_.EndTrap(false) != 0 || !translated || a.width <= 0 || a.height <= 0) return false;
  rect = RECT{rootX, rootY, rootX + a.width, rootY + a.height};
  const size_t bytes = static_cast<size_t>(a.width) * static_cast<size_t>(a.height) * 4;
  if (out.size() != bytes) out.resize(bytes);
  if (!redirected_) {
    lock.unlock();
    return RenderArea(rect, {}, out);
  }
  TopLevel top;
  top.window = TopLevelOfLocked(window);
  if (top.window == 0) return false;
  XWindowAttributes ta;
  x_.BeginTrap();
  const Status gotTop = XGetWindowAttributes(x_.Display(), top.window, &ta);
  if (x_.EndTrap(false) != 0 || !gotTop) return false;
  top.rect = RECT{ta.x, ta.y, ta.x + ta.width + 2 * ta.border_width,
                  ta.y + ta.height + 2 * ta.border_width};
  top.depth = ta.depth;
  // The part of the top-level pixmap that is this window (beyond the root's
  // edges too: the pixmap holds all of it).
  const RECT part = Intersect(rect, top.rect);
  if (part != rect) return false;
  return PaintWindowPartLocked(top, part, rect, out.data());
}
