// Display devices and monitors. Orientation follows the operating system's
// numbering: 0, 1, 2, 3 for 0, 90, 180 and 270 degrees. Any thread may call.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace kelcast {

#ifndef _WIN32
using HMONITOR = uint32_t;
#endif

constexpr DWORD kDisplayAttachedToDesktop = 0x1;
constexpr DWORD kDisplayPrimaryDevice = 0x4;

struct KelDisplayDevice {
  std::wstring name;          // "\\.\DISPLAY1"
  std::wstring deviceString;  // adapter or monitor description
  std::wstring deviceId;
  DWORD stateFlags = 0;
};

// The current mode of one device.
struct KelDisplayMode {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t orientation = 0;  // 0..3
};

class IDisplaySystem {
 public:
  virtual ~IDisplaySystem() = default;

  // Devices by index from 0; false past the last one.
  virtual bool EnumDisplayDevice(uint32_t index, KelDisplayDevice& device) = 0;
  // False for an unknown device or one without a current mode.
  virtual bool GetCurrentMode(const std::wstring& deviceName, KelDisplayMode& mode) = 0;
  // The monitor with the largest common area with `rect`; when there is none,
  // the primary monitor if `defaultToPrimary`, else 0.
  virtual HMONITOR MonitorFromRect(const RECT& rect, bool defaultToPrimary) = 0;
  // Size of the primary screen in pixels (0, 0 without one).
  virtual void GetPrimaryResolution(int& width, int& height) = 0;
  // Device name of the primary display.
  virtual std::wstring GetMainMonitorName() = 0;
};

}  // namespace kelcast
