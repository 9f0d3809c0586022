// Screen-copy back end: any screen area (parts on no monitor are black),
// windows above included. Init fails for an empty area.
#pragma once

#include <string>
#include <utility>

#include "platform/capture/KelWinScreenCapture.h"

namespace kelcast {

class KelGDIScreenCapture : public KelWinScreenCapture {
 public:
  explicit KelGDIScreenCapture(std::wstring monitorName = {}, bool extendScreen = false)
      : KelWinScreenCapture(KelCaptureKind::kGDI, std::move(monitorName), extendScreen) {}
  bool Init(HWND window, RECT area) override;
  bool Capture(KelCaptureImage& image) override;

 private:
  RECT area_;
};

}  // namespace kelcast
