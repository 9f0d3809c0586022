// Screen-copy back end: any screen area (parts on no monitor are black),
// windows above included. Init fails for an empty area.
#pragma once

#include "platform/capture/KelWinScreenCapture.h"

class KelGDIScreenCapture : public KelWinScreenCapture {
 public:
  KelGDIScreenCapture() : KelWinScreenCapture(KelCaptureKind::kGDI) {}
  bool Init(HWND window, RECT area) override;
  bool Capture(KelCaptureImage& image) override;

 private:
  RECT area_;
};
