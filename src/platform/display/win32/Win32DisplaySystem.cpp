/*
 * Answers the display questions through the Win32 API, copying the system's fixed-size structures
 * into the platform's own types. It holds no state, so each call sees the displays as they are at
 * that moment. The device name from EnumDisplayDevice is the key that GetCurrentMode expects.
 */
#include "platform/display/win32/Win32DisplaySystem.h"

#include <cwchar>

namespace kelcast {

namespace {

// A fixed-size field of the SDK's structures, which may lack its terminator.
template <size_t N>
std::wstring FieldText(const wchar_t (&field)[N]) {
  // wcsnlen stops at N, so a field filled to its last character is not read past its end.
  return std::wstring(field, wcsnlen(field, N));
}

}  // namespace

bool Win32DisplaySystem::EnumDisplayDevice(uint32_t index, KelDisplayDevice& device) {
  DISPLAY_DEVICEW d{};
  // The API recognises the structure by this size, so it must be set before the call.
  d.cb = sizeof d;
  if (!::EnumDisplayDevicesW(nullptr, index, &d, 0)) return false;
  device.name = FieldText(d.DeviceName);
  device.deviceString = FieldText(d.DeviceString);
  device.deviceId = FieldText(d.DeviceID);
  device.stateFlags = d.StateFlags;
  return true;
}

bool Win32DisplaySystem::GetCurrentMode(const std::wstring& deviceName, KelDisplayMode& mode) {
  if (deviceName.empty()) return false;
  DEVMODEW m{};
  m.dmSize = sizeof m;
  if (!::EnumDisplaySettingsW(deviceName.c_str(), ENUM_CURRENT_SETTINGS, &m)) return false;
  // dmFields tells which members the system filled in; without a position the display is taken to
  // start at 0, 0.
  mode.x = (m.dmFields & DM_POSITION) ? m.dmPosition.x : 0;
  mode.y = (m.dmFields & DM_POSITION) ? m.dmPosition.y : 0;
  mode.width = static_cast<int32_t>(m.dmPelsWidth);
  mode.height = static_cast<int32_t>(m.dmPelsHeight);
  // The system's values 0 to 3 already match KelDisplayMode's numbering, so no conversion is
  // needed.
  mode.orientation = (m.dmFields & DM_DISPLAYORIENTATION) ? static_cast<int32_t>(m.dmDisplayOrientation) : 0;
  return true;
}

HMONITOR Win32DisplaySystem::MonitorFromRect(const RECT& rect, bool defaultToPrimary) {
  return ::MonitorFromRect(&rect, defaultToPrimary ? MONITOR_DEFAULTTOPRIMARY : MONITOR_DEFAULTTONULL);
}

void Win32DisplaySystem::GetPrimaryResolution(int& width, int& height) {
  width = ::GetSystemMetrics(SM_CXSCREEN);
  height = ::GetSystemMetrics(SM_CYSCREEN);
}

std::wstring Win32DisplaySystem::GetMainMonitorName() {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // On Windows the primary monitor has its top left corner at the desktop's origin.
  HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (!primary || !::GetMonitorInfoW(primary, &info)) return {};
  return FieldText(info.szDevice);
}

}  // namespace kelcast
