/*
 * Init settles how Capture will get its pictures: from a duplication where the screen offers one,
 * otherwise from the screen source. Without a duplication, Capture asks on each call how the
 * monitor stands. An upright one is lent area by area, while a turned one is rendered whole and
 * rotated into the panel's layout. Every way ends in Deliver, so the image points into lease_ or
 * pixels_ and holds no copy of its own.
 */
#include "platform/capture/KelDXGIScreenCapture.h"

#include <libyuv/rotate_argb.h>

#include "frame/KelLog.h"
#include "platform/KelPlatform.h"

namespace kelcast {

bool KelDXGIScreenCapture::Init(HWND /*window*/, RECT area) {
  if (!BeginInit()) return false;
  if (RectWidth(area) <= 0 || RectHeight(area) <= 0) return false;
  if (KelPlatform::Displays().MonitorFromRect(area, false) == 0) return false;
  // A repeated Init must not keep the old duplication, because Capture chooses its way by whether
  // this pointer is set.
  duplication_.reset();
  IScreenSource& screen = KelPlatform::Screen();
  if (screen.DuplicatesOutputs()) {
    std::string error;
    duplication_ = screen.DuplicateOutput(area, error);
    if (!duplication_) {
      KEL_LOG(2) << "desktop duplication unavailable: " << error;
      return false;
    }
  }
  area_ = area;
  initialised_ = true;
  return true;
}

// Finds the device behind a monitor handle by turning each attached device's mode into a rectangle
// and asking which monitor that rectangle lies on. The current mode is read each time, so a
// rotation changed after Init is noticed.
bool KelDXGIScreenCapture::MonitorOfArea(RECT& monitor, int& orientation) {
  IDisplaySystem& displays = KelPlatform::Displays();
  const HMONITOR wanted = displays.MonitorFromRect(area_, false);
  if (wanted == 0) return false;
  KelDisplayDevice device;
  for (uint32_t i = 0; displays.EnumDisplayDevice(i, device); ++i) {
    if (!(device.stateFlags & kDisplayAttachedToDesktop)) continue;
    KelDisplayMode mode;
    if (!displays.GetCurrentMode(device.name, mode)) continue;
    const RECT r{mode.x, mode.y, mode.x + mode.width, mode.y + mode.height};
    if (displays.MonitorFromRect(r, false) != wanted) continue;
    monitor = r;
    orientation = mode.orientation;
    return true;
  }
  return false;
}

void KelDXGIScreenCapture::Release() {
  duplication_.reset();
  KelWinScreenCapture::Release();
}

bool KelDXGIScreenCapture::Capture(KelCaptureImage& image) {
  if (!BeginCapture()) return false;
  if (duplication_) {
    KelDuplicatedPicture picture;
    if (!duplication_->Grab(area_, lease_, picture)) return false;
    // A turned output comes in panel orientation, where desktop
    // coordinates do not apply: no pointer is drawn into it.
    if (picture.upright) PaintCursor(area_, lease_.data);
    // Deliver takes only the width and height from the rectangle, so an origin of 0, 0 serves.
    return Deliver(RECT{0, 0, picture.width, picture.height}, lease_.data, image);
  }
  IScreenSource& screen = KelPlatform::Screen();
  RECT monitor{};
  int orientation = 0;
  if (!MonitorOfArea(monitor, orientation) || orientation == 0) {
    if (!LendArea(area_)) return false;
    PaintCursor(area_, lease_.data);
    return Deliver(area_, lease_.data, image);
  }
  // The turned path draws into upright_ and pixels_, so a lease from an earlier picture is not
  // held on to.
  lease_.Drop();
  if (!screen.RenderArea(monitor, {}, upright_)) return false;
  // The pointer goes in before the rotation, while desktop coordinates still match the pixels, and
  // is turned along with them.
  PaintCursor(monitor, upright_.data());
  const int w = RectWidth(monitor);
  const int h = RectHeight(monitor);
  // A quarter turn swaps the sides: with orientation 1, an upright picture of 1080 x 1920 becomes
  // 1920 x 1080, turned by 270 degrees, with rows of 1920 * 4 = 7680 bytes.
  const bool quarter = orientation == 1 || orientation == 3;
  const int nativeW = quarter ? h : w;
  const int nativeH = quarter ? w : h;
  // Turning the native picture clockwise by the display's rotation gives the
  // upright one, so the native picture is the upright one turned back.
  const libyuv::RotationMode back = orientation == 1   ? libyuv::kRotate270
                                    : orientation == 2 ? libyuv::kRotate180
                                                       : libyuv::kRotate90;
  pixels_.resize(static_cast<size_t>(nativeW) * nativeH * 4);
  if (libyuv::ARGBRotate(upright_.data(), w * 4, pixels_.data(), nativeW * 4, w, h, back) != 0)
    return false;
  return Deliver(RECT{0, 0, nativeW, nativeH}, pixels_.data(), image);
}

}  // namespace kelcast
