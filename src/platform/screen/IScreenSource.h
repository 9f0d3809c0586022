// Pictures of the screen: what a capture back end reads. Pixels are 32 bits,
// B,G,R,A in memory (libyuv's ARGB), rows tightly packed. Any thread may call.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/WinTypes.h"

class IScreenSource {
 public:
  virtual ~IScreenSource() = default;

  // What is on screen inside `area` (desktop coordinates), every window
  // included except those in `excluded`. `out` is resized to
  // width * height * 4 when it has another size. False for an empty area.
  virtual bool RenderArea(const RECT& area, const std::vector<HWND>& excluded,
                          std::vector<uint8_t>& out) = 0;
  // The window's own content, as if nothing covered it; `rect` receives the
  // window rectangle (the picture's size). False for an unknown or iconic window.
  virtual bool RenderWindow(HWND window, RECT& rect, std::vector<uint8_t>& out) = 0;
};
