// Displays of an X screen through XRandR: each connected output is a display
// device named by the output ("HDMI-1", Xvfb's "screen"), attached to the
// desktop while it drives a CRTC, primary when XRandR says so (or, with no
// primary set, the first attached one). A device's mode is its CRTC's
// position and size; the rotation maps to the orientation numbers counted
// clockwise (XRandR counts counter-clockwise: RR_Rotate_90 is 3). Monitor
// handles are 1 + the device index. A server without RandR 1.3 shows one
// device covering the root window.
//
// The connection must outlive this object. Any thread may call.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/display/IDisplaySystem.h"

namespace kelcast {

class X11Connection;

class X11DisplaySystem : public IDisplaySystem {
 public:
  explicit X11DisplaySystem(X11Connection& connection) : x_(connection) {}

  bool EnumDisplayDevice(uint32_t index, KelDisplayDevice& device) override;
  bool GetCurrentMode(const std::wstring& deviceName, KelDisplayMode& mode) override;
  HMONITOR MonitorFromRect(const RECT& rect, bool defaultToPrimary) override;
  void GetPrimaryResolution(int& width, int& height) override;
  std::wstring GetMainMonitorName() override;

 private:
  struct Output {
    KelDisplayDevice device;
    KelDisplayMode mode;
    bool hasMode = false;
  };
  // The current outputs. The capturer asks several times per picture, so
  // the server's answer is kept for kFreshMs: a layout change shows within
  // that time.
  std::vector<Output> Outputs();
  std::vector<Output> ReadOutputs();

  static constexpr int kFreshMs = 200;

  X11Connection& x_;
  std::mutex cacheMutex_;
  std::vector<Output> cache_;                          // guarded by cacheMutex_
  std::chrono::steady_clock::time_point cachedAt_{};   // guarded by cacheMutex_
  bool cached_ = false;                                // guarded by cacheMutex_
};

}  // namespace kelcast
