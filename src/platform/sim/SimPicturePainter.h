// Draws the simulated desktop's pictures (B,G,R,A rows, top row first): the
// desktop colour inside monitors and black outside, windows as solid or
// striped rectangles, and the render counter in the top-left corner.
//
// Holds one scratch row; not thread-safe: SimDesktop calls it under its mutex.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/screen/IScreenSource.h"

namespace kelcast {

class SimPicturePainter {
 public:
  static constexpr uint32_t kDesktopColour = 0xFF204060;
  static constexpr int kCounterBlock = 8;

  // Fills `area` (dst holds its pixels): kDesktopColour where one of
  // `monitors` (at most 32, desktop coordinates) covers it, black elsewhere.
  void PaintBackground(const std::vector<RECT>& monitors, const RECT& area, uint8_t* dst);
  // Paints `rect` clipped to `area` in `colour`, every other 8 rows (counted
  // from rect.top) in `stripeColour` when that is not 0.
  void PaintRect(const RECT& rect, uint32_t colour, uint32_t stripeColour, const RECT& area,
                 uint8_t* dst);
  // Writes render number `n` into the top-left kCounterBlock square: B, G, R
  // = its low, middle, high byte.
  static void StampCounter(uint32_t n, const RECT& area, uint8_t* dst);
  static uint32_t ReadCounter(const uint8_t* firstPixel);
  // The arrow a fresh desktop has: 12x19, hot spot at its tip (0, 0), black
  // outline, white inside, a half-transparent grey shadow on its right.
  static KelCursorImage ArrowCursor();

 private:
  std::vector<uint32_t> rowTemplate_;  // one row of one colour, then one of the stripe colour
};

}  // namespace kelcast
