/*
 * Blends a cursor image into a 32-bit picture of a desktop area. Draw finds where image, picture
 * and clip overlap, then blends that part pixel by pixel.
 */
#include "platform/capture/KelCursorPainter.h"

#include <algorithm>

namespace kelcast {

namespace {

// x / 255 rounded, exact for every x up to 255 * 255.
inline uint32_t Div255(uint32_t x) {
  // Rounds to nearest without dividing: 127 gives 0 and 128 gives 1.
  x += 128;
  return (x + (x >> 8)) >> 8;
}

inline uint32_t Blend(uint32_t src, uint32_t dst) {
  const uint32_t alpha = src >> 24;
  if (alpha == 0xFF) return src;
  const uint32_t keep = 255 - alpha;
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    // The source colour is already multiplied by its alpha, so only the picture is scaled. With
    // alpha 128, source 64 and picture 200 this is 64 + 100 = 164.
    const uint32_t c = ((src >> shift) & 0xFF) + Div255(((dst >> shift) & 0xFF) * keep);
    out |= std::min<uint32_t>(c, 0xFF) << shift;
  }
  return out;
}

}  // namespace

bool KelCursorPainter::Draw(const KelCursorImage& cursor, const RECT& area, const RECT& clip,
                            uint8_t* pixels) {
  if (!pixels || cursor.width <= 0 || cursor.height <= 0 ||
      cursor.pixels.size() < static_cast<size_t>(cursor.width) * cursor.height)
    return false;
  // The image's place on the desktop, then the part of it inside both the
  // picture and the clip.
  const int left = cursor.position.x - cursor.hotX;
  // The position is that of the hot spot: x 100 with hotX 8 puts the left edge at 92. If the area
  // starts at 96, drawing begins at image column 4.
  const int top = cursor.position.y - cursor.hotY;
  const int x0 = std::max<int>({left, area.left, clip.left});
  const int y0 = std::max<int>({top, area.top, clip.top});
  const int x1 = std::min<int>({left + cursor.width, area.right, clip.right});
  const int y1 = std::min<int>({top + cursor.height, area.bottom, clip.bottom});
  if (x0 >= x1 || y0 >= y1) return false;
  // Counted in pixels, so the picture's rows must follow each other without padding.
  const size_t stride = static_cast<size_t>(RectWidth(area));
  auto* picture = reinterpret_cast<uint32_t*>(pixels);
  for (int y = y0; y < y1; ++y) {
    const uint32_t* src = cursor.pixels.data() + static_cast<size_t>(y - top) * cursor.width;
    uint32_t* dst = picture + static_cast<size_t>(y - area.top) * stride;
    for (int x = x0; x < x1; ++x) {
      const uint32_t s = src[x - left];
      // A pixel with alpha 0 but some colour is not skipped; its colour is added to the picture.
      if ((s >> 24) == 0 && (s & 0xFFFFFF) == 0) continue;  // fully transparent
      dst[x - area.left] = Blend(s, dst[x - area.left]);
    }
  }
  return true;
}

}  // namespace kelcast
