// Draws the pointer into a captured picture, as the system's own capture
// does: the cursor image alpha-blended (premultiplied, out = image +
// picture * (255 - alpha) / 255, rounded) with its hot spot at the pointer's
// place, clipped to the picture and to `clip`. The picture stays opaque.
// Pure function of its arguments; any thread.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"
#include "platform/screen/IScreenSource.h"

namespace kelcast {

class KelCursorPainter {
 public:
  // `pixels`: the picture of `area` (desktop coordinates), B,G,R,A, rows of
  // RectWidth(area) * 4 bytes. `clip` (desktop coordinates) bounds what is
  // drawn. True when some of the cursor landed in the picture.
  static bool Draw(const KelCursorImage& cursor, const RECT& area, const RECT& clip,
                   uint8_t* pixels);
  static bool Draw(const KelCursorImage& cursor, const RECT& area, uint8_t* pixels) {
    return Draw(cursor, area, area, pixels);
  }
};

}  // namespace kelcast
