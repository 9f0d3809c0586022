// Pictures of an X display.
//
// The desktop and rectangle reads take the root window through MIT-SHM
// (XShmGetImage into a shared segment, grown to the largest read and then
// reused) or XGetImage when the server has no SHM. LendArea hands the
// segment itself to the caller (alpha set in place) and reads other
// pictures into other segments until the lease is dropped. One window's own pixels come
// from its top-level window's Composite pixmap: the root's children are
// redirected (automatically, so the server still draws the screen) when this
// object is made, so a covered window still gives its content. A read with
// excluded windows (the privacy capture) starts from the screen and, inside
// each excluded window, composes what lies below it: the root's background
// pixmap (_XROOTPMAP_ID, else black) and the other top-level windows' own
// pixmaps in stacking order.
//
// Pixels come out as B,G,R,A with A = 0xFF (X leaves that byte 0). Areas
// outside the root are black. The pointer is not in the pictures (the server
// leaves it out); GetCursorImage reads it through XFixes.
//
// The connection must outlive this object. Any thread may call; reads are
// serialised on the connection's lock.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/screen/IScreenSource.h"

namespace kelcast {

class X11Connection;

class X11ScreenSource : public IScreenSource {
 public:
  explicit X11ScreenSource(X11Connection& connection);
  ~X11ScreenSource() override;
  X11ScreenSource(const X11ScreenSource&) = delete;
  X11ScreenSource& operator=(const X11ScreenSource&) = delete;

  bool RenderArea(const RECT& area, const std::vector<HWND>& excluded,
                  std::vector<uint8_t>& out) override;
  bool LendArea(const RECT& area, KelScreenLease& lease) override;
  bool RenderWindow(HWND window, RECT& rect, std::vector<uint8_t>& out) override;
  bool GetCursorImage(KelCursorImage& cursor) override;

  // Counters for tests and benchmarks.
  int ShmReads() const { return shmReads_.load(); }
  int PlainReads() const { return plainReads_.load(); }
  int LentReads() const { return lentReads_.load(); }

 private:
  struct Segment {
    XShmSegmentInfo info{};
    size_t bytes = 0;  // 0: not attached
    bool lent = false;
  };
  // The segments, shared with the leases that hold one. Lock order: the
  // connection's lock, then mutex.
  struct SegmentPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<Segment>> segments;  // guarded by mutex
    bool closed = false;  // guarded by mutex; the source is gone, lent ones detach on return
    void Return(Segment* segment);
  };

  struct TopLevel {
    ::Window window = 0;
    RECT rect;  // root coordinates, border included
    int depth = 0;
  };

  // All below: called with the connection's lock held.
  // Reads (x, y, w, h) of `drawable` (of `depth`) into `dst` rows of `dstStride` bytes.
  bool ReadLocked(Drawable drawable, int depth, int x, int y, int w, int h, uint8_t* dst,
                  size_t dstStride);
  bool ShmReadLocked(Drawable drawable, int x, int y, int w, int h, uint8_t* dst,
                     size_t dstStride);
  // A segment of at least `bytes` marked lent, or null (all lent, or SHM
  // failed). Give it back with pool_->Return.
  Segment* TakeSegmentLocked(size_t bytes);
  bool AttachLocked(Segment& segment, size_t bytes);
  void DetachLocked(Segment& segment);
  // XShmGetImage of (x, y, w, h) into a segment taken for it; null when SHM
  // cannot serve the read.
  Segment* ShmGetLocked(Drawable drawable, int x, int y, int w, int h, int& bytesPerLine);
  bool RootSizeLocked(int& width, int& height);
  ::Window TopLevelOfLocked(::Window window);
  std::vector<TopLevel> TopLevelsLocked();  // viewable children of the root, bottom first
  void ComposeLocked(const RECT& area, const std::vector<HWND>& excluded, uint8_t* dst);
  // Reads `part` (root coordinates, inside `source`) of a top-level window's
  // pixmap into the picture of `area`.
  bool PaintWindowPartLocked(const TopLevel& source, const RECT& part, const RECT& area,
                             uint8_t* dst);
  void PaintBackgroundLocked(const RECT& part, const RECT& area, uint8_t* dst);

  X11Connection& x_;
  int rootDepth_ = 0;
  bool layoutKnown_ = false;  // the root visual is 8-bit B,G,R in 32 bits
  bool redirected_ = false;
  bool shmUsable_ = false;
  bool hasXFixes_ = false;
  std::shared_ptr<SegmentPool> pool_ = std::make_shared<SegmentPool>();
  std::atomic<int> shmReads_{0};
  std::atomic<int> plainReads_{0};
  std::atomic<int> lentReads_{0};
};

}  // namespace kelcast
