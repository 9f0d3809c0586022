// The capturer's back-end slots (desktop, screen rectangle, window by
// handle, extended screen), each holding what KelCaptureBackEndFactory
// opened for it, and the rules for when a slot is opened again.
//
// Locks: the desktop, rect and window slots are used only with the
// capturer's pass lock held (the capture pass, or an operation that switches
// targets); the extended slot is guarded by extendMutex_, which is only ever
// taken under the pass lock or alone, never the other way round.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/WinTypes.h"
#include "platform/capture/KelCaptureBackEndFactory.h"
#include "platform/capture/KelWinScreenCapture.h"

class KelCaptureBackEnds {
 public:
  KelCaptureBackEnds(int systemVersion, HWND desktopWindow);
  ~KelCaptureBackEnds();  // releases what is left

  // --- under the pass lock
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

  // --- any thread
  // Opens the extended slot again for `rect`.
  void OpenExtend(RECT rect);
  // Captures with the extended back end, if there is one.
  bool GrabExtend(KelCaptureImage& image, bool cursor);
  int ExtendKind();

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
  Slot desktop_;  // pass lock
  Slot rect_;     // pass lock
  Slot window_;   // pass lock
  std::mutex extendMutex_;
  Slot extend_;   // guarded by extendMutex_
};
