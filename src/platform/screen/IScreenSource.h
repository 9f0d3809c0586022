// Pictures of the screen: what a capture back end reads. Pixels are 32 bits,
// B,G,R,A in memory (libyuv's ARGB), rows tightly packed. Any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace kelcast {

class IMagnificationSystem;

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

// What a duplication's grab delivered.
struct KelDuplicatedPicture {
  int32_t width = 0;
  int32_t height = 0;
  // True when the picture is the area as the desktop shows it; false for a
  // turned output, which comes whole in its panel's own orientation.
  bool upright = true;
};

// The system's duplication of one output (desktop duplication): the pictures
// the output scans out, read from the graphics device rather than drawn
// again. Pixels B,G,R,A with A = 0xFF. One thread uses an object at a time;
// it must not outlive the source that made it.
class IScreenDuplication {
 public:
  virtual ~IScreenDuplication() = default;
  // The output's latest picture into `lease` (its buffer): `area` (desktop
  // coordinates, on the output) cut from it, or the whole panel picture of a
  // turned output. Without a new picture since the last grab the last one is
  // given again. False when there is none yet or the duplication was lost
  // (it is opened again on the next grab).
  virtual bool Grab(const RECT& area, KelScreenLease& lease, KelDuplicatedPicture& picture) = 0;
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

  // Whether the system duplicates outputs for this screen (desktop
  // duplication). Sources that do not are read with LendArea/RenderArea.
  virtual bool DuplicatesOutputs() const { return false; }
  // The duplication of the output showing `area`; null, with `error` saying
  // why, when it cannot be opened (or DuplicatesOutputs is false).
  virtual std::unique_ptr<IScreenDuplication> DuplicateOutput(const RECT& /*area*/,
                                                              std::string& error) {
    error = "this screen has no desktop duplication";
    return nullptr;
  }
  // The system's own magnifier for this screen, process-wide and never
  // destroyed; null where the magnifier renders through RenderArea with
  // exclusions (KelMagnificationApi).
  virtual IMagnificationSystem* Magnification() { return nullptr; }
};

}  // namespace kelcast
