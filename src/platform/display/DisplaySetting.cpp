/*
 * Static shortcuts that pass each question straight to the platform's display system and keep
 * nothing themselves.
 */
#include "platform/display/DisplaySetting.h"

#include "platform/KelPlatform.h"

namespace kelcast {

void DisplaySetting::GetReslution(int& width, int& height) {
  KelPlatform::Displays().GetPrimaryResolution(width, height);
}

std::wstring DisplaySetting::GetMainMonitorName() {
  return KelPlatform::Displays().GetMainMonitorName();
}

}  // namespace kelcast
