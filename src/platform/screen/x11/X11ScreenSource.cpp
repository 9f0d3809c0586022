/*
 * Turns rectangles, single windows and the pointer of an X display into 32-bit pixels while
 * holding the connection's lock. RenderArea, window painting and background painting all end in
 * ReadLocked, which tries a pooled shared memory segment first and falls back to XGetImage.
 * LendArea skips the copy: it hands out the segment itself, and the lease's deleter gives it back
 * to the pool. The pool is shared with those leases and so can outlive the source. The constructor
 * settles what the server can do, and later reads choose their path by those flags, of which
 * shmUsable_ can still be cleared.
 */
#include "platform/screen/x11/X11ScreenSource.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "frame/KelLog.h"
#include "platform/window/x11/X11Connection.h"

namespace kelcast {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Right and bottom are exclusive, so rectangles that only touch do not meet: {0,0,10,10} and
// {10,0,20,10} give left 10 and right 10, which becomes the all-zero RECT. Callers rely on that
// when they compare the result with one of the inputs.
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
  // The loop works on whole 32-bit words, so any other pixel size or byte order is refused before
  // a byte is written. Source and destination step by their own line lengths, since either may be
  // longer than w * 4. A pixel 0x00336699 comes out as 0xFF336699.
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) return false;
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
    auto* out = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
    for (int x = 0; x < w; ++x) out[x] = src[x] | kOpaqueBlack;
  }
  return true;
}

// A = 0xFF over a lent picture in place, 16 bytes a step (the scalar loop
// is not vectorised at -O2 and costs a millisecond per 1080p picture).
void SetOpaque(uint8_t* pixels, size_t count) {
  typedef uint32_t Quad __attribute__((vector_size(16)));
  const Quad alpha = {kOpaqueBlack, kOpaqueBlack, kOpaqueBlack, kOpaqueBlack};
  size_t i = 0;
  // Each pass handles 16 pixels as four vectors, going through memcpy so that `pixels` needs no
  // 16-byte alignment. With count 35, two passes cover 32 pixels and the scalar loop below
  // finishes the last 3.
  for (; i + 16 <= count; i += 16) {
    Quad q[4];
    std::memcpy(q, pixels + i * 4, sizeof q);
    q[0] |= alpha;
    q[1] |= alpha;
    q[2] |= alpha;
    q[3] |= alpha;
    std::memcpy(pixels + i * 4, q, sizeof q);
  }
  auto* rest = reinterpret_cast<uint32_t*>(pixels);
  for (; i < count; ++i) rest[i] |= kOpaqueBlack;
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
  // ReadLocked and LendArea test this flag before touching pixels. The copying code only sets the
  // alpha byte and never reorders channels, so a root visual with other masks would give wrong
  // colours.
  layoutKnown_ = (rootDepth_ == 24 || rootDepth_ == 32) && visual->red_mask == 0xFF0000 &&
                 visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
  if (!layoutKnown_) {
    KEL_LOG(3) << "X display " << x_.Name() << " has depth " << rootDepth_
               << " or a colour layout other than 8-bit B,G,R: no pictures";
  }
  shmUsable_ = x_.HasShm();
  int fixesEvent = 0;
  int fixesError = 0;
  int fixesMajor = 0;
  int fixesMinor = 0;
  // XFixes answers with the version it speaks only after it was told ours.
  hasXFixes_ = XFixesQueryExtension(d, &fixesEvent, &fixesError) &&
               XFixesQueryVersion(d, &fixesMajor, &fixesMinor) && fixesMajor >= 1;
  if (!hasXFixes_) {
    KEL_LOG(2) << "X display " << x_.Name() << " has no XFixes: pictures show no pointer";
  }
  // The trap turns a refused redirect into redirected_ = false instead of an X error. That flag
  // later decides whether windows are read from their own pixmaps and whether the destructor has a
  // redirect to undo.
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
  {
    // Marking the pool closed under the same mutex that Return takes settles who unmaps each
    // segment. A lease that came back earlier has lent == false and is unmapped here; one that
    // comes back later sees closed and unmaps itself.
    std::lock_guard<std::mutex> pool(pool_->mutex);
    // A lent segment stays mapped for its holder; it is unmapped when it comes back.
    for (auto& segment : pool_->segments) {
      // Zero bytes means nothing is attached, either because the segment was never filled or
      // because its attach failed, so there is nothing to detach.
      if (segment->bytes == 0) continue;
      XShmDetach(x_.Display(), &segment->info);
      if (!segment->lent) {
        shmdt(segment->info.shmaddr);
        segment->bytes = 0;
      }
    }
    pool_->closed = true;
  }
  XSync(x_.Display(), False);
  if (redirected_) {
    x_.BeginTrap();
    XCompositeUnredirectSubwindows(x_.Display(), x_.Root(), CompositeRedirectAutomatic);
    x_.EndTrap();
  }
}

// Needs only the pool's mutex and makes no X call, so a lease can be dropped on any thread without
// the connection's lock, even after the source is gone. While the pool is open the segment stays
// attached, ready for the next read.
void X11ScreenSource::SegmentPool::Return(Segment* segment) {
  std::lock_guard<std::mutex> lock(mutex);
  segment->lent = false;
  if (closed && segment->bytes != 0) {
    shmdt(segment->info.shmaddr);
    segment->bytes = 0;
  }
}

// The segment was marked for removal when it was attached, so the shmdt here frees the memory once
// the server has let go too. Clearing info and bytes puts the segment back into the unattached
// state that the other methods test for.
void X11ScreenSource::DetachLocked(Segment& segment) {
  if (segment.bytes == 0) return;
  XShmDetach(x_.Display(), &segment.info);
  XSync(x_.Display(), False);
  shmdt(segment.info.shmaddr);
  segment.info = XShmSegmentInfo{};
  segment.bytes = 0;
}

// A System V segment cannot grow, so a larger need means dropping the old one and making another.
// Each failure path leaves bytes at 0, which keeps the entry in the pool as an empty slot. On
// success both this process and the server have the memory mapped.
bool X11ScreenSource::AttachLocked(Segment& segment, size_t bytes) {
  DetachLocked(segment);
  XShmSegmentInfo& info = segment.info;
  info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (info.shmid < 0) return false;
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  if (info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(info.shmid, IPC_RMID, nullptr);
    info = XShmSegmentInfo{};
    return false;
  }
  info.readOnly = False;
  x_.BeginTrap();
  XShmAttach(x_.Display(), &info);
  // XShmAttach reports a refusal only as an X error, for example from a server on another machine
  // that cannot reach this memory. The outcome must be known before the segment is counted as
  // usable.
  const int error = x_.EndTrap();
  // Marked for removal at once: it goes away with the last detach, also if
  // this process dies.
  shmctl(info.shmid, IPC_RMID, nullptr);
  if (error != 0) {
    shmdt(info.shmaddr);
    info = XShmSegmentInfo{};
    return false;
  }
  segment.bytes = bytes;
  return true;
}

// Takes the first free segment that is large enough, not the best fit; otherwise it replaces the
// first free one that is too small, and only then adds a new one. With an 8 MB segment lent and a
// 1 MB one free, a 4 MB request turns the 1 MB one into 4 MB. When all four are lent the result is
// null but shmUsable_ stays true, so later reads try again. A failed attach clears it for good.
X11ScreenSource::Segment* X11ScreenSource::TakeSegmentLocked(size_t bytes) {
  // A lease held by each capture back end plus the reads between: more than
  // a few means leases are kept too long; those reads copy instead.
  constexpr size_t kMaxSegments = 4;
  std::lock_guard<std::mutex> lock(pool_->mutex);
  Segment* free = nullptr;
  for (auto& segment : pool_->segments) {
    if (segment->lent) continue;
    if (segment->bytes >= bytes) {
      segment->lent = true;
      return segment.get();
    }
    if (!free) free = segment.get();
  }
  if (!free && pool_->segments.size() < kMaxSegments) {
    pool_->segments.push_back(std::make_unique<Segment>());
    free = pool_->segments.back().get();
  }
  if (!free) return nullptr;
  if (!AttachLocked(*free, bytes)) {
    KEL_LOG(2) << "MIT-SHM unusable on " << x_.Name() << ", reading with XGetImage";
    shmUsable_ = false;
    return nullptr;
  }
  free->lent = true;
  return free;
}

X11ScreenSource::Segment* X11ScreenSource::ShmGetLocked(Drawable drawable, int x, int y, int w,
                                                        int h, int& bytesPerLine) {
  ::Display* d = x_.Display();
  const int screen = DefaultScreen(d);
  // An image header costs no round trip; the pixels go to the segment.
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(rootDepth_),
                                  ZPixmap, nullptr, nullptr, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h));
  if (!image) return nullptr;
  // Checked before a segment is taken, so this exit has nothing to give back. ShmReadLocked counts
  // on it when it describes the pixels as 32-bit, least significant byte first.
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
    XDestroyImage(image);
    return nullptr;
  }
  bytesPerLine = image->bytes_per_line;
  const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h);
  Segment* segment = TakeSegmentLocked(bytes);
  if (!segment) {
    XDestroyImage(image);
    return nullptr;
  }
  image->data = segment->info.shmaddr;
  // The XShm calls find the segment through obdata, so it must point at the info that was
  // attached, not at a copy.
  image->obdata = reinterpret_cast<char*>(&segment->info);
  x_.BeginTrap();
  const Bool ok = XShmGetImage(d, drawable, image, x, y, AllPlanes);
  // An area reaching outside the drawable is an X error, not a short read, so both the trap and
  // the return value have to be good. On failure the segment goes straight back to the pool; on
  // success the caller owes the Return.
  const bool read = x_.EndTrap() == 0 && ok;
  image->data = nullptr;
  XDestroyImage(image);  // the header only: the pixels live in the segment
  if (!read) {
    pool_->Return(segment);
    return nullptr;
  }
  ++shmReads_;
  return segment;
}

bool X11ScreenSource::ShmReadLocked(Drawable drawable, int x, int y, int w, int h, uint8_t* dst,
                                    size_t dstStride) {
  int bytesPerLine = 0;
  Segment* segment = ShmGetLocked(drawable, x, y, w, h, bytesPerLine);
  if (!segment) return false;
  // ShmGetLocked has already destroyed its image, so a header on the stack describes the segment
  // again for CopyImage. Only the fields CopyImage reads are filled in.
  XImage header{};
  header.data = segment->info.shmaddr;
  header.bits_per_pixel = 32;
  header.byte_order = LSBFirst;
  header.bytes_per_line = bytesPerLine;
  const bool copied = CopyImage(&header, w, h, dst, dstStride);
  pool_->Return(segment);
  return copied;
}

bool X11ScreenSource::LendArea(const RECT& area, KelScreenLease& lease) {
  // The old lease goes first, so its segment can be free again for this very read.
  lease.Drop();
  const int w = RectWidth(area);
  const int h = RectHeight(area);
  if (w <= 0 || h <= 0) return false;
  {
    auto lock = x_.Locked();
    int rootW = 0;
    int rootH = 0;
    if (!RootSizeLocked(rootW, rootH)) return false;
    // Only a read wholly inside the root is the segment as it comes.
    if (layoutKnown_ && shmUsable_ && Intersect(area, RECT{0, 0, rootW, rootH}) == area) {
      int bytesPerLine = 0;
      Segment* segment = ShmGetLocked(x_.Root(), area.left, area.top, w, h, bytesPerLine);
      // The lease gets just a pointer and a byte count here, so the rows must follow each other
      // without padding: a width of 100 needs exactly 400 bytes a line. Otherwise the segment is
      // given back and the base class serves the request, after the lock's scope has ended.
      if (segment && bytesPerLine == w * 4) {
        const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
        SetOpaque(reinterpret_cast<uint8_t*>(segment->info.shmaddr), pixels);
        std::shared_ptr<SegmentPool> pool = pool_;
        // The deleter does not free the segment, which the pool's unique_ptr owns; it only marks
        // it as no longer lent. Capturing the pool by shared_ptr keeps both alive for a lease that
        // outlasts this source.
        lease.hold = std::shared_ptr<void>(segment, [pool](void* s) {
          pool->Return(static_cast<Segment*>(s));
        });
        lease.data = reinterpret_cast<uint8_t*>(segment->info.shmaddr);
        lease.bytes = pixels * 4;
        ++lentReads_;
        return true;
      }
      if (segment) pool_->Return(segment);
    }
  }
  return IScreenSource::LendArea(area, lease);
}

bool X11ScreenSource::ReadLocked(Drawable drawable, int depth, int x, int y, int w, int h,
                                 uint8_t* dst, size_t dstStride) {
  if (w <= 0 || h <= 0) return true;
  if (!layoutKnown_) return false;
  // ShmGetLocked describes its image with the root's depth, so a drawable of another depth, such
  // as a 32-bit window on a 24-bit root, goes to XGetImage. A failed shared memory read also falls
  // through to it rather than failing the call.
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

// Asks the server each time instead of using the size Xlib stored when the display was opened, so
// a root that was resized since is read with its present bounds.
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
  // X refuses a read that leaves the root, so only the inner part is requested and the rest stays
  // black. For area {-10,0,90,50} on a 1920x1080 root, inside is {0,0,90,50}, the stride is 400
  // bytes and writing starts 40 bytes into the first row.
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
  // Climbs from parent to parent until the next one is the root. The root itself and windows that
  // vanish on the way give 0, and the limit of 64 steps bounds the number of server queries.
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
    // A child can be destroyed between the tree query and this request; the trap makes that a
    // skipped entry. Unmapped and InputOnly windows are left out because they have no pixels to
    // paint.
    x_.BeginTrap();
    const Status got = XGetWindowAttributes(x_.Display(), child, &a);
    if (x_.EndTrap(false) != 0 || !got || a.map_state != IsViewable || a.c_class == InputOnly)
      continue;
    TopLevel t;
    t.window = child;
    // X gives the position of the border's outer corner but a width without the border. At x 10
    // with width 100 and border 1 the window covers 10 to 112.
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
  // A window gets a new pixmap when it is resized, so the name is fetched for each read and freed
  // afterwards, whether or not the read worked. The pixmap starts at the border's outer corner,
  // hence the subtraction of source.rect below.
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
  // The property holds the pixmap's id, and the pixmap is read at root coordinates. If the id is
  // stale or the pixmap does not cover the part, the read fails and the part is filled with black,
  // row by row because it may be narrower than the picture.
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
    // Handles may name nested windows, while stacking and pixmaps are handled per child of the
    // root, so each is replaced by its top-level window and that whole window is hidden.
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
    // The background overwrites everything in the hole, including windows above the hidden one, so
    // those must be painted again too. With A below, H hidden and B on top, H's area gets the
    // background, then A, then B. A window that fails leaves what was painted beneath it.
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
    // RenderArea takes the connection's lock itself, so it is released here first.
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
  // A child that sticks out of its top-level window has no pixels there, so the call fails rather
  // than leave part of `out` unwritten. For a top-level window at x 100 with a border of 2, rect
  // starts at 102 and the pixmap is read from x 2.
  if (part != rect) return false;
  return PaintWindowPartLocked(top, part, rect, out.data());
}

bool X11ScreenSource::GetCursorImage(KelCursorImage& cursor) {
  if (!hasXFixes_) return false;
  auto lock = x_.Locked();
  x_.BeginTrap();
  XFixesCursorImage* image = XFixesGetCursorImage(x_.Display());
  if (x_.EndTrap(false) != 0 || !image) {
    if (image) XFree(image);
    return false;
  }
  const bool usable = image->width > 0 && image->height > 0 && image->pixels;
  if (usable) {
    cursor.position = POINT{image->x, image->y};
    cursor.hotX = image->xhot;
    cursor.hotY = image->yhot;
    cursor.width = image->width;
    cursor.height = image->height;
    const size_t count = static_cast<size_t>(image->width) * image->height;
    // The same image comes back until the pointer's shape changes: converted once.
    if (cursor.serial != image->cursor_serial || cursor.pixels.size() != count) {
      cursor.pixels.resize(count);
      // Xlib hands 32-bit premultiplied A,R,G,B in each long: B,G,R,A in memory as a word.
      for (size_t i = 0; i < count; ++i) cursor.pixels[i] = static_cast<uint32_t>(image->pixels[i]);
      cursor.serial = image->cursor_serial;
    }
  }
  XFree(image);
  return usable;
}

}  // namespace kelcast
