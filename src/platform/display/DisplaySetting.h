// Display helpers of the maker's utilities, over the platform's displays.
#pragma once

#include <string>

namespace kelcast {

class DisplaySetting {
 public:
  // Size of the primary screen in pixels (0, 0 without one).
  static void GetReslution(int& width, int& height);
  // Device name of the primary display ("\\.\DISPLAY1").
  static std::wstring GetMainMonitorName();
};

}  // namespace kelcast
