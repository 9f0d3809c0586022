// Desktop-duplication back end: a screen area on one monitor, windows above
// included. Init fails for an empty area or one on no monitor, and where the
// screen duplicates outputs (DXGI on Windows) when the duplication cannot be
// opened (the reason is logged); elsewhere it reads the screen source.
//
// Like the system's duplication, a rotated monitor is delivered whole in the
// panel's own orientation (the upright picture turned back), and the
// capturer's rotation tag turns it upright again downstream.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/capture/KelWinScreenCapture.h"
#include "platform/screen/IScreenSource.h"

namespace kelcast {

class KelDXGIScreenCapture : public KelWinScreenCapture {
 public:
  explicit KelDXGIScreenCapture(std::wstring monitorName = {})
      : KelWinScreenCapture(KelCaptureKind::kDXGI, std::move(monitorName)) {}
  bool Init(HWND window, RECT area) override;
  bool Capture(KelCaptureImage& image) override;
  void Release() override;

 private:
  // The monitor under area_ and its orientation (0..3); false when none.
  bool MonitorOfArea(RECT& monitor, int& orientation);

  RECT area_;
  std::vector<uint8_t> upright_;
  std::unique_ptr<IScreenDuplication> duplication_;  // the system's, where it has one
};

}  // namespace kelcast
