/*
 * Init keeps only a window handle; each Capture renders that window into pixels_, and the
 * rectangle reported by the rendering places the pointer and sizes the image, so resizing needs no
 * new Init.
 */
#include "platform/capture/KelPrintWindowCapture.h"

#include "platform/KelPlatform.h"

namespace kelcast {

bool KelPrintWindowCapture::Init(HWND window, RECT /*area*/) {
  if (!BeginInit()) return false;
  if (window == 0 || !KelPlatform::Windows().IsWindow(window)) return false;
  window_ = window;
  initialised_ = true;
  return true;
}

bool KelPrintWindowCapture::Capture(KelCaptureImage& image) {
  if (!BeginCapture()) return false;
  RECT rect{};
  if (!KelPlatform::Screen().RenderWindow(window_, rect, pixels_)) return false;
  PaintCursor(rect, pixels_.data(), window_);
  return Deliver(rect, pixels_.data(), image);
}

}  // namespace kelcast
