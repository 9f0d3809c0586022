// What the capturer's parts share about the capture: the target, the flags
// the loop reads without a lock, the four rectangles, the host's window
// events; and, for the target watch, the narrow view it acts through
// (IKelCaptureWatchTarget), so that the watch never reaches the capturer.
//
// Any thread. The flags are atomic; the rectangles are guarded by rectMutex_.
// The window events go to the host on the calling thread (the capture
// thread inside a pass, or a target switch, with the pass lock held).
#pragma once

#include <atomic>
#include <mutex>

#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/WinTypes.h"
#include "video/IKelCaptureWatchTarget.h"

namespace kelcast {

class KelCaptureBackEnds;

class KelCaptureState : public IKelCaptureWatchTarget {
 public:
  // Capture targets besides real window handles.
  static inline const HWND kTargetDesktop{};
  static inline const HWND kTargetPhysicalScreen = HandleFromNumber<HWND>(1);

  // `backEnds`: where a watched window's back end is opened again; used
  // with the pass lock held, as the watch is.
  KelCaptureState(IKelMediaStreamPlayClient* client, KelCaptureBackEnds& backEnds)
      : client_(client), backEnds_(backEnds) {}

  bool IsScreenTarget() const {
    const HWND t = target.load();
    return t == kTargetDesktop || t == kTargetPhysicalScreen;
  }
  void SetRect(RECT& field, const RECT& value);
  RECT GetRect(const RECT& field);
  void SendEvent(int event, const RECT& rect);

  // IKelCaptureWatchTarget
  HWND Target() const override { return target.load(); }
  bool InPreviewMode() const override { return previewMode.load(); }
  bool CaptureEnded() const override { return ended.load(); }
  RECT WindowRect() override { return GetRect(windowRect); }
  RECT DesktopRect() override { return GetRect(desktopRect); }
  void SetWindowRect(const RECT& rect) override { SetRect(windowRect, rect); }
  void ReopenWindowCapture(const RECT& rect) override;
  void PauseMinimised() override;
  void SendWindowEvent(int event, const RECT& rect) override { SendEvent(event, rect); }

  std::atomic<HWND> target{0};
  std::atomic<bool> paused{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> extendMode{false};
  std::atomic<bool> previewMode{false};
  std::atomic<bool> minimisedReported{false};
  std::atomic<bool> pptMode{false};
  std::atomic<bool> cursorVisible{false};
  // Written under the privacy hand-off's lock, read anywhere.
  std::atomic<bool> privacyOn{false};
  std::atomic<bool> reopenDesktop{false};

  RECT desktopRect{};   // guarded by rectMutex_
  RECT extendRect{};    // guarded by rectMutex_
  RECT windowRect{};    // guarded by rectMutex_
  RECT physicalRect{};  // guarded by rectMutex_

 private:
  IKelMediaStreamPlayClient* const client_;
  KelCaptureBackEnds& backEnds_;
  std::mutex rectMutex_;  // against torn rectangles
};

}  // namespace kelcast
