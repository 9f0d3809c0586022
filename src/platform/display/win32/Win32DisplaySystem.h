// Display devices and monitors of a Win32 desktop: EnumDisplayDevicesW for
// the adapters' outputs, EnumDisplaySettingsW(ENUM_CURRENT_SETTINGS) for a
// device's mode (position, size, orientation), User32's monitor calls for the
// rest. Coordinates are those of the calling process's DPI awareness, as
// every other User32 call it makes. Any thread may call.
#pragma once

#include "platform/display/IDisplaySystem.h"

namespace kelcast {

class Win32DisplaySystem : public IDisplaySystem {
 public:
  bool EnumDisplayDevice(uint32_t index, KelDisplayDevice& device) override;
  bool GetCurrentMode(const std::wstring& deviceName, KelDisplayMode& mode) override;
  HMONITOR MonitorFromRect(const RECT& rect, bool defaultToPrimary) override;
  void GetPrimaryResolution(int& width, int& height) override;
  std::wstring GetMainMonitorName() override;
};

}  // namespace kelcast
