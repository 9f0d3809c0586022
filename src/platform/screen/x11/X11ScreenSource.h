// Pictures of an X display.
//
// The desktop and rectangle reads take the root window through MIT-SHM
// (XShmGetImage into one shared segment, grown to the largest read and then
// reused) or XGetImage when the server has no SHM. One window's own pixels come
// from its top-level window's Composite pixmap: the root's children are
// redirected (automatically, so the server still draws the screen) when this
// object is made, so a covered window still gives its content. A read with
// excluded windows (the privacy capture) starts from the screen and, inside
// each excluded window, composes what lies below it: the root's background
// pixmap (_XROOTPMAP_ID, else black) and the other top-level windows' own
// pixmaps in stacking order.
//
// Pixels come out as B,G,R,A with A = 0xFF (X leaves that byte 0). Areas
// outside the root are black.
//
// The connection must outlive this object. Any thread may call; reads are
// serialised on the connection's lock.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/screen/IScreenSource.h"

class X11Connection;

class X11ScreenSource : public IScreenSource {
 public:
  explicit X11ScreenSource(X11Connection& connection);
  ~X11ScreenSource() override;
  X11ScreenSource(const X11ScreenSource&) = delete;
  X11ScreenSource& operator=(const X11ScreenSource&) = delete;

  bool RenderArea(const RECT& area, const std::vector<HWND>& excluded,
                  std::vector<uint8_t>& out) override;
  bool RenderWindow(HWND window, RECT& rect, std::vector<uint8_t>& out) override;

  // Counters for tests and benchmarks.
  int ShmReads() const { return shmReads_.load(); }
  int PlainReads() const { return plainReads_.load(); }

 private:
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
  bool EnsureSegmentLocked(size_t bytes);
  void FreeSegmentLocked();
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
  XShmSegmentInfo segment_{};
  size_t segmentBytes_ = 0;  // 0: no segment attached
  std::atomic<int> shmReads_{0};
  std::atomic<int> plainReads_{0};
};
