// The capturer's back-end slots (desktop, screen rectangle, window by
// handle, extended screen), each holding what KelCaptureBackEndFactory
// opened for it, and the rules for when a slot is opened again.
//
// Lock: every slot is used only with the capturer's pass lock held (the
// capture pass, or an operation that switches targets or releases); the
// destructor runs once the capture thread has ended.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/WinTypes.h"
#include "platform/capture/KelCaptureBackEndFactory.h"
#include "platform/capture/KelWinScreenCapture.h"

namespace kelcast {

class KelCaptureBackEnds {
 public:
  KelCaptureBackEnds(int systemVersion, HWND desktopWindow);
  ~KelCaptureBackEnds();  // releases what is left

  // All under the pass lock.
  KelWinScreenCapture* Desktop() const { return desktop_.get(); }
  KelWinScreenCapture* Rect() const { return rect_.get(); }
  KelWinScreenCapture* Window() const { return window_.get(); }
  // Opens the desktop slot unless it holds a back end; true when it does after.
  bool OpenDesktop(RECT rect);
  void DropDesktop() { Drop(desktop_); }
  // Opens the rect slot again for `window` at `rect` (DXGI first from Windows 8).
  void OpenRect(HWND window, RECT rect);
  // Opens `window` by handle or by its screen area, as the system allows.
  void OpenForWindow(HWND window, bool byWindow, RECT rect, RECT desktopRect);
  // Releases and destroys every slot: window, rect, extended, desktop.
  void ReleaseAll();
  void SetTimeBase(int64_t baseMs);
  // Opens the extended slot again for `rect`.
  void OpenExtend(RECT rect);
  // Captures with the extended back end, if there is one.
  bool GrabExtend(KelCaptureImage& image, bool cursor);
  int ExtendKind() const { return KindOf(extend_.get()); }

  // Captures with `backEnd` into `image` and records the grab's time.
  static bool Grab(KelWinScreenCapture& backEnd, KelCaptureImage& image, bool cursor);
  // Kind of a back end (KelCaptureKind) or -1 for none.
  static int KindOf(const KelWinScreenCapture* backEnd);

 private:
  using Slot = std::unique_ptr<KelWinScreenCapture>;
  void Fill(Slot& slot, KelCaptureOpened opened);
  static void Drop(Slot& slot);

  const KelCaptureBackEndFactory factory_;
  const HWND desktopWindow_;
  Slot desktop_;  // guarded by the pass lock
  Slot rect_;     // guarded by the pass lock
  Slot window_;   // guarded by the pass lock
  Slot extend_;   // guarded by the pass lock
};

}  // namespace kelcast
