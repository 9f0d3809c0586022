// Pictures of the screen: what a capture back end reads. Pixels are 32 bits,
// B,G,R,A in memory (libyuv's ARGB), rows tightly packed. Any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/WinTypes.h"

namespace kelcast {

// The pointer as the screen shows it. Pixels are premultiplied B,G,R,A,
// width * height of them, rows tightly packed; the hot spot (hotX, hotY in
// the image) lies at `position` on the desktop.
struct KelCursorImage {
  POINT position;
  int32_t hotX = 0;
  int32_t hotY = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint64_t serial = 0;  // changes with the image (not with the position)
  std::vector<uint32_t> pixels;
};

// A picture lent by the source in place of a copy. `data` stays valid and
// unchanged, and the holder may write into it, until the next LendArea into
// the same lease or Drop; the source reads other pictures into other memory
// meanwhile. One thread uses a lease at a time. Drop it before the source
// is destroyed.
struct KelScreenLease {
  uint8_t* data = nullptr;
  size_t bytes = 0;
  std::vector<uint8_t> buffer;  // where a source that cannot lend renders
  std::shared_ptr<void> hold;   // keeps lent memory from being reused

  void Drop() {
    hold.reset();
    data = nullptr;
    bytes = 0;
  }
};

class IScreenSource {
 public:
  virtual ~IScreenSource() = default;

  // What is on screen inside `area` (desktop coordinates), every window
  // included except those in `excluded`. `out` is resized to
  // width * height * 4 when it has another size. False for an empty area.
  virtual bool RenderArea(const RECT& area, const std::vector<HWND>& excluded,
                          std::vector<uint8_t>& out) = 0;
  // RenderArea without exclusions into memory the source lends (first
  // dropping what the lease held): a source that reads the screen into
  // memory of its own hands that memory over instead of copying it. This
  // one renders into the lease's buffer.
  virtual bool LendArea(const RECT& area, KelScreenLease& lease) {
    lease.Drop();
    if (!RenderArea(area, {}, lease.buffer)) return false;
    lease.data = lease.buffer.data();
    lease.bytes = lease.buffer.size();
    return true;
  }
  // The window's own content, as if nothing covered it; `rect` receives the
  // window rectangle (the picture's size). False for an unknown or iconic window.
  virtual bool RenderWindow(HWND window, RECT& rect, std::vector<uint8_t>& out) = 0;
  // The pointer's image and place; false when the screen shows none (or
  // cannot tell). `cursor` keeps its pixel buffer from call to call.
  virtual bool GetCursorImage(KelCursorImage& cursor) = 0;
};

}  // namespace kelcast
