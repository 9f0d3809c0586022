/*
 * Looks through the attached displays for the first that fits the request and turns its current
 * mode into a desktop rectangle. The system version is a separate process-wide value, shared by
 * all instances.
 */
#include "platform/display/ExtendScreenMonitor.h"

#include <atomic>

#include "platform/KelPlatform.h"

namespace kelcast {

namespace {
std::atomic<int> g_systemVersion{10};
}

RECT ExtendScreenMonitor::GetPrimaryOrExtendScreenResolution(int which) {
  IDisplaySystem& displays = KelPlatform::Displays();
  KelDisplayDevice device;
  for (uint32_t i = 0; displays.EnumDisplayDevice(i, device); ++i) {
    if (!(device.stateFlags & kDisplayAttachedToDesktop)) continue;
    const bool primary = (device.stateFlags & kDisplayPrimaryDevice) != 0;
    const bool sharing = device.deviceString == L"Sharing Monitor";
    if (which == kExtendScreen ? !sharing : !primary) continue;
    KelDisplayMode mode;
    // A matching device without a current mode is passed over, and the search goes on.
    if (!displays.GetCurrentMode(device.name, mode)) continue;
    // A 1920 x 1080 display placed at x = 1920, y = 0 gives 1920, 0, 3840, 1080.
    return RECT{mode.x, mode.y, mode.x + mode.width, mode.y + mode.height};
  }
  return RECT{};
}

int ExtendScreenMonitor::GetSystemVersion() const { return g_systemVersion.load(); }
void ExtendScreenMonitor::SetSystemVersion(int version) { g_systemVersion.store(version); }

}  // namespace kelcast
