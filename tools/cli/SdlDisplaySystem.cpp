/*
 * Answers every display query from one desktop size, read once in the constructor, so a later mode
 * change is not seen. A width of 0 means no display: the enumeration and mode queries then return
 * false and the name is empty. MonitorFromRect alone can still return the primary handle then,
 * when the caller asks for that default.
 */
#include "tools/cli/SdlDisplaySystem.h"

#include <SDL.h>

namespace kelcast {

namespace {
const wchar_t* const kName = L"\\\\.\\DISPLAY1";
const HMONITOR kPrimary = HandleFromNumber<HMONITOR>(1);
}  // namespace

SdlDisplaySystem::SdlDisplaySystem() {
  SDL_DisplayMode mode{};
  if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
    width_ = mode.w;
    height_ = mode.h;
  }
}

bool SdlDisplaySystem::EnumDisplayDevice(uint32_t index, KelDisplayDevice& device) {
  if (index != 0 || width_ <= 0) return false;
  device = KelDisplayDevice{};
  device.name = kName;
  device.deviceString = L"SDL desktop display";
  device.stateFlags = kDisplayAttachedToDesktop | kDisplayPrimaryDevice;
  return true;
}

bool SdlDisplaySystem::GetCurrentMode(const std::wstring& deviceName, KelDisplayMode& mode) {
  if (deviceName != kName || width_ <= 0) return false;
  mode = KelDisplayMode{};
  mode.width = width_;
  mode.height = height_;
  return true;
}

HMONITOR SdlDisplaySystem::MonitorFromRect(const RECT& rect, bool defaultToPrimary) {
  // Edges that only touch do not overlap: on a 1920x1080 desktop a rectangle whose left is 1920,
  // or whose right is 0, misses.
  const bool overlaps = width_ > 0 && rect.right > 0 && rect.bottom > 0 && rect.left < width_ &&
                        rect.top < height_;
  return overlaps || defaultToPrimary ? kPrimary : HMONITOR{};
}

void SdlDisplaySystem::GetPrimaryResolution(int& width, int& height) {
  width = width_;
  height = height_;
}

std::wstring SdlDisplaySystem::GetMainMonitorName() { return width_ > 0 ? kName : L""; }

}  // namespace kelcast
