// The PC's screen as `kelcast view` and `kelcast byod` know it: the size of
// SDL's desktop display, read once SDL's video has started (after the window
// opened). Installed as the display back end, so the reverse-screen request
// names the real screen size without choosing a whole platform (the viewer
// needs no screen capture, window list or sound server). One primary display.
// Any thread.
#pragma once

#include "platform/display/IDisplaySystem.h"

namespace kelcast {

class SdlDisplaySystem : public IDisplaySystem {
 public:
  // Reads the desktop size of SDL's first display; 0x0 when SDL has none.
  SdlDisplaySystem();

  bool EnumDisplayDevice(uint32_t index, KelDisplayDevice& device) override;
  bool GetCurrentMode(const std::wstring& deviceName, KelDisplayMode& mode) override;
  HMONITOR MonitorFromRect(const RECT& rect, bool defaultToPrimary) override;
  void GetPrimaryResolution(int& width, int& height) override;
  std::wstring GetMainMonitorName() override;

 private:
  int width_ = 0;
  int height_ = 0;
};

}  // namespace kelcast
