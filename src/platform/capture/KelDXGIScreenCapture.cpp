#include "platform/capture/KelDXGIScreenCapture.h"

#include "platform/KelPlatform.h"

bool KelDXGIScreenCapture::Init(HWND /*window*/, RECT area) {
  if (!BeginInit()) return false;
  if (RectWidth(area) <= 0 || RectHeight(area) <= 0) return false;
  if (KelPlatform::Displays().MonitorFromRect(area, false) == 0) return false;
  area_ = area;
  initialised_ = true;
  return true;
}

bool KelDXGIScreenCapture::Capture(KelCaptureImage& image) {
  if (!BeginCapture()) return false;
  if (!KelPlatform::Screen().RenderArea(area_, {}, pixels_)) return false;
  return Deliver(area_, image);
}
