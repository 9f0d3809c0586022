/*
 * Finds the rotation of the display that the desktop window lies on, and remembers the last one
 * seen so that a caller can poll for changes. A poll reads the displays afresh, compares the
 * result with the stored value and overwrites it when they differ, so asking again without a
 * further turn gives false. The care flag is only kept here for others to ask about; it does not
 * switch the reading off.
 */
#include "video/KelScreenOrienMonitor.h"

#include "platform/KelPlatform.h"

namespace kelcast {

volatile bool KelScreenOrienMonitor::m_care = false;
// Normal, not read from the display at load time: that read would choose the
// platform before the host has had a chance to.
KelScreenOrienMonitor::eOrientation KelScreenOrienMonitor::m_lastOrien =
    IKelMediaStreamPlayService::ORIENTATION_0;

void KelScreenOrienMonitor::SetCareOrientaion(bool care) { m_care = care; }
bool KelScreenOrienMonitor::CareOrientation() { return m_care; }
KelScreenOrienMonitor::eOrientation KelScreenOrienMonitor::GetOrientaion() { return m_lastOrien; }

KelScreenOrienMonitor::eOrientation KelScreenOrienMonitor::GetCurOrientaion() {
  IDisplaySystem& displays = KelPlatform::Displays();
  IWindowSystem& windows = KelPlatform::Windows();
  RECT desktop;
  windows.GetWindowRect(windows.GetDesktopWindow(), desktop);
  // Modes give only a position and a size, so each device is mapped to a monitor through its
  // rectangle and compared with this one.
  const HMONITOR desktopMonitor = displays.MonitorFromRect(desktop, true);

  KelDisplayDevice device;
  for (uint32_t i = 0; displays.EnumDisplayDevice(i, device); ++i) {
    if (!(device.stateFlags & kDisplayAttachedToDesktop)) continue;
    KelDisplayMode mode;
    if (!displays.GetCurrentMode(device.name, mode)) continue;
    const RECT at{mode.x, mode.y, mode.x + mode.width, mode.y + mode.height};
    if (displays.MonitorFromRect(at, true) != desktopMonitor) continue;
    // The mode counts quarter turns: 3 becomes 270 degrees, and 0 or an unexpected value counts as
    // unrotated.
    switch (mode.orientation) {
      case 1: return IKelMediaStreamPlayService::ORIENTATION_90;
      case 2: return IKelMediaStreamPlayService::ORIENTATION_180;
      case 3: return IKelMediaStreamPlayService::ORIENTATION_270;
      default: return IKelMediaStreamPlayService::ORIENTATION_0;
    }
  }
  return IKelMediaStreamPlayService::ORIENTATION_0;
}

bool KelScreenOrienMonitor::HadChangeOrientaion() {
  const eOrientation cur = GetCurOrientaion();
  // The stored value starts as ORIENTATION_0, so a display already turned at the first call is
  // reported as a change.
  if (cur == m_lastOrien) return false;
  m_lastOrien = cur;
  return true;
}

int KelScreenOrienMonitor::ToDegrees(eOrientation orientation) {
  switch (orientation) {
    case IKelMediaStreamPlayService::ORIENTATION_90: return 90;
    case IKelMediaStreamPlayService::ORIENTATION_180: return 180;
    case IKelMediaStreamPlayService::ORIENTATION_270: return 270;
    case IKelMediaStreamPlayService::ORIENTATION_0: return 0;
  }
  return 0;
}

}  // namespace kelcast
