// Desktop-duplication back end: a screen area on one monitor, windows above
// included. Init fails for an empty area or one on no monitor.
#pragma once

#include "platform/capture/KelWinScreenCapture.h"

class KelDXGIScreenCapture : public KelWinScreenCapture {
 public:
  KelDXGIScreenCapture() : KelWinScreenCapture(KelCaptureKind::kDXGI) {}
  bool Init(HWND window, RECT area) override;
  bool Capture(KelCaptureImage& image) override;

 private:
  RECT area_;
};
