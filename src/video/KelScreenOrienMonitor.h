// Process-wide rotation of the primary display, read from the platform's
// displays. Only static members; any thread may call, nothing is locked
// (the care flag is volatile, the last orientation is written only by
// HadChangeOrientaion and once at load time).
#pragma once

#include "kelcast/IKelMediaStreamPlayService.h"

namespace kelcast {

class KelScreenOrienMonitor {
 public:
  using eOrientation = IKelMediaStreamPlayService::eOrientation;

  KelScreenOrienMonitor() {}
  ~KelScreenOrienMonitor() {}
  KelScreenOrienMonitor& operator=(const KelScreenOrienMonitor&) { return *this; }

  static void SetCareOrientaion(bool care);
  static bool CareOrientation();
  // The orientation HadChangeOrientaion last stored.
  static eOrientation GetOrientaion();
  // The primary display's orientation now; ORIENTATION_0 when no attached
  // device is on the desktop window's monitor.
  static eOrientation GetCurOrientaion();
  // True once after the orientation changed, storing the new one.
  static bool HadChangeOrientaion();

  // The rotation in degrees a captured frame carries for an orientation.
  static int ToDegrees(eOrientation orientation);

 private:
  static volatile bool m_care;
  static eOrientation m_lastOrien;
};

}  // namespace kelcast
