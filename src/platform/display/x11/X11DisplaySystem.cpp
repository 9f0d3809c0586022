/*
 * Answers display queries from a short-lived snapshot of the XRandR outputs. Each public query
 * goes through Outputs(), which hands out a copy of the cached vector and has ReadOutputs() ask
 * the X server when there is none yet or it is too old. Device indices and monitor handles are
 * positions in that vector, so they keep their meaning only while the order of the outputs stands.
 * Two queries in a row may see different snapshots.
 */
#include "platform/display/x11/X11DisplaySystem.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "frame/KelUtf8.h"
#include "platform/window/x11/X11Connection.h"

namespace kelcast {

namespace {

// The low four bits hold the rotation; the mask drops the reflection bits above them, so a
// mirrored output still reports its turn. RR_Rotate_270 with RR_Reflect_X is 8 | 16 = 24, which
// masks to 8 and gives 1.
int OrientationOf(Rotation rotation) {
  switch (rotation & 0xF) {
    case RR_Rotate_90: return 3;   // a quarter turn counter-clockwise
    case RR_Rotate_180: return 2;
    case RR_Rotate_270: return 1;
    default: return 0;
  }
}

// Both extents are tested before they are multiplied, since two negative ones, from rectangles
// apart in both directions, would give a positive area. Rectangles that only touch share 0.
int64_t CommonArea(const RECT& a, const RECT& b) {
  const int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  const int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return (w > 0 && h > 0) ? w * h : 0;
}

}  // namespace

std::vector<X11DisplaySystem::Output> X11DisplaySystem::Outputs() {
  // Held across the server read, so threads that find the cache stale wait for one refresh instead
  // of each starting their own. The order is cacheMutex_ first, then the connection's lock inside
  // ReadOutputs().
  std::lock_guard<std::mutex> lock(cacheMutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!cached_ || now - cachedAt_ > std::chrono::milliseconds(kFreshMs)) {
    cache_ = ReadOutputs();
    cachedAt_ = now;
    // Set even when the read returned nothing: a failed read is kept for kFreshMs too, not
    // repeated at every query.
    cached_ = true;
  }
  return cache_;
}

std::vector<X11DisplaySystem::Output> X11DisplaySystem::ReadOutputs() {
  std::vector<Output> outputs;
  auto lock = x_.Locked();
  ::Display* d = x_.Display();
  if (!x_.HasRandr()) {
    Output o;
    o.device.name = L"screen";
    o.device.deviceString = L"X screen";
    o.device.deviceId = L"x11\\screen";
    o.device.stateFlags = kDisplayAttachedToDesktop | kDisplayPrimaryDevice;
    const int screen = DefaultScreen(d);
    o.mode = KelDisplayMode{0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen), 0};
    o.hasMode = true;
    outputs.push_back(o);
    return outputs;
  }
  x_.BeginTrap();
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, x_.Root());
  const RROutput primary = XRRGetOutputPrimary(d, x_.Root());
  if (x_.EndTrap() != 0 || !res) {
    if (res) XRRFreeScreenResources(res);
    return outputs;
  }
  for (int i = 0; i < res->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(d, res, res->outputs[i]);
    if (!info) continue;
    // A disconnected output that still drives a CRTC stays listed, as it still covers part of the
    // desktop. One with neither is skipped and takes up no index.
    if (info->connection == RR_Disconnected && info->crtc == 0) {
      XRRFreeOutputInfo(info);
      continue;
    }
    Output o;
    const std::string name(info->name, static_cast<size_t>(info->nameLen));
    o.device.name = KelUtf8::ToWide(name);
    o.device.deviceString = KelUtf8::ToWide(name);
    o.device.deviceId = L"xrandr\\" + KelUtf8::ToWide(name);
    if (info->crtc != 0) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, info->crtc);
      // An output without a usable CRTC is still listed and counted in the indices, but has no
      // mode and is not attached.
      if (crtc && crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
        o.device.stateFlags |= kDisplayAttachedToDesktop;
        o.mode = KelDisplayMode{crtc->x, crtc->y, static_cast<int32_t>(crtc->width),
                                static_cast<int32_t>(crtc->height), OrientationOf(crtc->rotation)};
        o.hasMode = true;
      }
      if (crtc) XRRFreeCrtcInfo(crtc);
    }
    // A primary output that is switched off is not marked, which lets the fallback after the loop
    // choose one that has a mode.
    if (res->outputs[i] == primary && o.hasMode) o.device.stateFlags |= kDisplayPrimaryDevice;
    outputs.push_back(o);
    XRRFreeOutputInfo(info);
  }
  XRRFreeScreenResources(res);
  const bool anyPrimary = std::any_of(outputs.begin(), outputs.end(), [](const Output& o) {
    return (o.device.stateFlags & kDisplayPrimaryDevice) != 0;
  });
  if (!anyPrimary) {
    for (Output& o : outputs) {
      if (!o.hasMode) continue;
      o.device.stateFlags |= kDisplayPrimaryDevice;
      break;
    }
  }
  return outputs;
}

bool X11DisplaySystem::EnumDisplayDevice(uint32_t index, KelDisplayDevice& device) {
  const std::vector<Output> outputs = Outputs();
  if (index >= outputs.size()) return false;
  device = outputs[index].device;
  return true;
}

bool X11DisplaySystem::GetCurrentMode(const std::wstring& deviceName, KelDisplayMode& mode) {
  for (const Output& o : Outputs()) {
    if (o.device.name != deviceName) continue;
    if (!o.hasMode) return false;
    mode = o.mode;
    return true;
  }
  return false;
}

HMONITOR X11DisplaySystem::MonitorFromRect(const RECT& rect, bool defaultToPrimary) {
  const std::vector<Output> outputs = Outputs();
  HMONITOR best = 0;
  HMONITOR primary = 0;
  int64_t bestArea = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    const Output& o = outputs[i];
    if (!o.hasMode) continue;
    const auto handle = static_cast<HMONITOR>(i + 1);
    if (o.device.stateFlags & kDisplayPrimaryDevice) primary = handle;
    const RECT r{o.mode.x, o.mode.y, o.mode.x + o.mode.width, o.mode.y + o.mode.height};
    const int64_t area = CommonArea(rect, r);
    // Strictly greater, so the lower index wins a tie and an output without overlap is never
    // chosen. With two 1920-wide outputs side by side, a rectangle from x 1800 to 2200 shares 120
    // columns with the first and 280 with the second, giving handle 2.
    if (area > bestArea) {
      bestArea = area;
      best = handle;
    }
  }
  if (best != 0) return best;
  return defaultToPrimary ? primary : 0;
}

// The result stays 0 x 0 when no output has a mode.
void X11DisplaySystem::GetPrimaryResolution(int& width, int& height) {
  width = 0;
  height = 0;
  for (const Output& o : Outputs()) {
    if (!(o.device.stateFlags & kDisplayPrimaryDevice)) continue;
    width = o.mode.width;
    height = o.mode.height;
    return;
  }
}

std::wstring X11DisplaySystem::GetMainMonitorName() {
  for (const Output& o : Outputs()) {
    if (o.device.stateFlags & kDisplayPrimaryDevice) return o.device.name;
  }
  return {};
}

}  // namespace kelcast
