// The extended-screen helper of the maker's tools.
#pragma once

#include "platform/WinTypes.h"

namespace kelcast {

class ExtendScreenMonitor {
 public:
  static constexpr int kPrimaryScreen = 1;
  static constexpr int kExtendScreen = 2;

  ExtendScreenMonitor() = default;

  // kExtendScreen: the rectangle of the virtual extended screen (the attached
  // "Sharing Monitor" display), all zero while it is not there. Any other
  // value: the primary screen's rectangle.
  RECT GetPrimaryOrExtendScreenResolution(int which);

  // Major version of the operating system as the maker's helper reports it:
  // 10 unless a test sets another.
  int GetSystemVersion() const;
  static void SetSystemVersion(int version);
};

}  // namespace kelcast
