/*
 * Paints 32-bit pixels into a caller's buffer that holds just the pixels of `area`, so desktop
 * coordinates are shifted by area.left and area.top to find their offset. The background
 * overwrites the whole area and therefore has to come first; a later rectangle covers an earlier
 * one, and a counter stamped last stays readable. The scratch row of PaintRect is refilled on each
 * call, so it carries no picture data from one call to the next.
 */
#include "platform/sim/SimPicturePainter.h"

#include <algorithm>
#include <cstring>

namespace kelcast {

namespace {

// Edges are half-open: 0..10 and 10..20 give left = right = 10, which counts as no overlap. `out`
// is written even when the result is false.
bool Intersect(const RECT& a, const RECT& b, RECT& out) {
  out.left = std::max(a.left, b.left);
  out.top = std::max(a.top, b.top);
  out.right = std::min(a.right, b.right);
  out.bottom = std::min(a.bottom, b.bottom);
  return out.left < out.right && out.top < out.bottom;
}

void FillRow(uint32_t* row, int count, uint32_t colour) { std::fill_n(row, count, colour); }

}  // namespace

// Undoes StampCounter and skips the fourth byte, the alpha. Only 24 bits survive, so render
// 16777216 reads back as 0.
uint32_t SimPicturePainter::ReadCounter(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

void SimPicturePainter::PaintBackground(const std::vector<RECT>& monitors, const RECT& area,
                                        uint8_t* dst) {
  const int width = RectWidth(area);
  const size_t rowBytes = size_t(width) * 4;
  uint32_t lastMask = ~0u;
  const uint8_t* lastRow = nullptr;
  for (int y = area.top; y < area.bottom; ++y) {
    // Rows covered by the same monitors look the same: build one, copy it.
    uint32_t mask = 0;
    // The limit of 32 keeps the shift within the mask's width.
    for (size_t i = 0; i < monitors.size() && i < 32; ++i) {
      const RECT& m = monitors[i];
      if (y >= m.top && y < m.bottom) mask |= 1u << i;
    }
    uint8_t* row = dst + size_t(y - area.top) * rowBytes;
    // The first row has no predecessor, so lastRow must be tested too: with 32 monitors a real
    // mask can equal the starting ~0u.
    if (lastRow && mask == lastMask) {
      std::memcpy(row, lastRow, rowBytes);
    } else {
      std::memset(row, 0, rowBytes);
      uint32_t* px = reinterpret_cast<uint32_t*>(row);
      for (size_t i = 0; i < monitors.size() && i < 32; ++i) {
        if (!(mask & (1u << i))) continue;
        const RECT& m = monitors[i];
        // With area 100..200 and a monitor 50..300 this gives from 0 to 100. A monitor beside the
        // area gives from >= to and paints nothing.
        const int from = std::max(m.left, area.left) - area.left;
        const int to = std::min(m.right, area.right) - area.left;
        if (from < to) FillRow(px + from, to - from, kDesktopColour);
      }
    }
    lastRow = row;
    lastMask = mask;
  }
}

void SimPicturePainter::PaintRect(const RECT& rect, uint32_t colour, uint32_t stripeColour,
                                  const RECT& area, uint8_t* dst) {
  RECT clip{};
  if (!Intersect(rect, area, clip)) return;
  const int width = RectWidth(area);
  const int span = RectWidth(clip);
  // The scratch row only grows. The pointers below are taken after the resize because it may move
  // the storage.
  if (static_cast<int>(rowTemplate_.size()) < span * 2) rowTemplate_.resize(size_t(span) * 2);
  uint32_t* solid = rowTemplate_.data();
  uint32_t* stripe = solid + span;
  FillRow(solid, span, colour);
  if (stripeColour) FillRow(stripe, span, stripeColour);
  for (int y = clip.top; y < clip.bottom; ++y) {
    // Counting from rect.top, not clip.top, keeps the stripes fixed to the rectangle when its top
    // is cut off.
    const bool striped = stripeColour && (((y - rect.top) / 8) & 1);
    uint8_t* row = dst + (size_t(y - area.top) * width + (clip.left - area.left)) * 4;
    std::memcpy(row, striped ? stripe : solid, size_t(span) * 4);
  }
}

void SimPicturePainter::StampCounter(uint32_t n, const RECT& area, uint8_t* dst) {
  // For n = 0x010203 the bytes in memory are 03 02 01 FF.
  const uint32_t colour = 0xFF000000u | (n & 0xFFFFFFu);
  // Little-endian 0xAARRGGBB is B,G,R,A in memory: B holds the low byte.
  const int width = RectWidth(area);
  // The block shrinks with an area smaller than itself, so nothing is written past its rows.
  const int w = std::min(kCounterBlock, width);
  const int h = std::min(kCounterBlock, RectHeight(area));
  for (int y = 0; y < h; ++y)
    FillRow(reinterpret_cast<uint32_t*>(dst + size_t(y) * width * 4), w, colour);
}

KelCursorImage SimPicturePainter::ArrowCursor() {
  KelCursorImage arrow;
  arrow.width = 12;
  arrow.height = 19;
  arrow.serial = 1;
  arrow.pixels.assign(static_cast<size_t>(arrow.width) * arrow.height, 0);
  constexpr uint32_t kBlack = 0xFF000000u;
  constexpr uint32_t kWhite = 0xFFFFFFFFu;
  constexpr uint32_t kShadow = 0x80202020u;  // premultiplied: half-transparent dark grey
  for (int y = 0; y < arrow.height; ++y) {
    // The head widens by one pixel a row down to row 11, then a stem.
    const int right = y <= 11 ? y : (y <= 16 ? 4 + (y - 12) / 2 : -1);
    // Row 14 has right = 4 + 2 / 2 = 5; rows 17 and 18 have -1 and stay transparent.
    for (int x = 0; x <= right && x < arrow.width; ++x) {
      const bool edge = x == 0 || x == right || y == 11 || y == 16;
      arrow.pixels[static_cast<size_t>(y) * arrow.width + x] = edge ? kBlack : kWhite;
    }
    // Row 11 fills all 12 columns and has no room for a shadow.
    if (right >= 0 && right + 1 < arrow.width)
      arrow.pixels[static_cast<size_t>(y) * arrow.width + right + 1] = kShadow;
  }
  return arrow;
}

}  // namespace kelcast
