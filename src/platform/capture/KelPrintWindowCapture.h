// Window back end: the window's own content even while other windows cover
// it, at the window's current size. Init fails for a handle that is no
// window; Capture fails while the window is minimised or gone.
#pragma once

#include "platform/capture/KelWinScreenCapture.h"

namespace kelcast {

class KelPrintWindowCapture : public KelWinScreenCapture {
 public:
  KelPrintWindowCapture() : KelWinScreenCapture(KelCaptureKind::kPrintWindow) {}
  bool Init(HWND window, RECT area) override;
  bool Capture(KelCaptureImage& image) override;

 private:
  HWND window_ = 0;
};

}  // namespace kelcast
