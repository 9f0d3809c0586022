/*
 * Copies a fixed desktop rectangle, set by Init, through the base class: LendArea fills lease_,
 * the pointer is painted into it, and Deliver hands out that same memory.
 */
#include "platform/capture/KelGDIScreenCapture.h"

#include "platform/KelPlatform.h"

namespace kelcast {

bool KelGDIScreenCapture::Init(HWND /*window*/, RECT area) {
  if (!BeginInit()) return false;
  if (RectWidth(area) <= 0 || RectHeight(area) <= 0) return false;
  area_ = area;
  initialised_ = true;
  return true;
}

bool KelGDIScreenCapture::Capture(KelCaptureImage& image) {
  if (!BeginCapture()) return false;
  if (!LendArea(area_)) return false;
  PaintCursor(area_, lease_.data);
  return Deliver(area_, lease_.data, image);
}

}  // namespace kelcast
