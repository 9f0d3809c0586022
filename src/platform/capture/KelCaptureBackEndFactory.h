// The one place that chooses and opens the capture back ends: DXGI
// duplication then the GDI copy for screen areas, the PrintWindow copy for a
// window by handle, the GDI copy of the extended screen; which of them a cast
// window uses follows the system version and the capturer's choice of window
// or area. Each open returns the back end it made, owned by the caller, with
// Init already called; nothing is shared between calls.
//
// Stateless apart from the system version; any thread, one call at a time per
// result.
#pragma once

#include <memory>

#include "platform/WinTypes.h"
#include "platform/capture/KelWinScreenCapture.h"

namespace kelcast {

// What an open made. `backEnd` is null only when nothing was made; a GDI copy
// that did not open is kept (`opened` false): its passes produce nothing.
struct KelCaptureOpened {
  std::unique_ptr<KelWinScreenCapture> backEnd;
  bool opened = false;
  // A duplication or the extended screen opened: the caller turns on the
  // compositor's scaling and the orientation care for it.
  bool followsDisplay = false;
};

class KelCaptureBackEndFactory {
 public:
  // How a cast window is captured.
  enum class WindowUse {
    kRect,       // its screen area, DXGI first from Windows 8 (systems before 10)
    kByHandle,   // its own content (PrintWindow)
    kArea,       // its screen area: DXGI for a full-screen window, else GDI
  };

  explicit KelCaptureBackEndFactory(int systemVersion) : systemVersion_(systemVersion) {}

  // Systems before 10 always capture a window by its screen area.
  [[nodiscard]] WindowUse ChooseForWindow(bool byWindow) const;

  // The whole desktop: DXGI from Windows 8 (GDI when it does not open).
  [[nodiscard]] KelCaptureOpened OpenDesktop(HWND window, RECT rect) const;
  // A window's screen area by `use`. `desktopWindow` is what the GDI copy of
  // an kArea reads; `fullScreen`: the area is the whole desktop.
  [[nodiscard]] KelCaptureOpened OpenWindow(WindowUse use, HWND window, HWND desktopWindow,
                                            RECT rect, bool fullScreen) const;
  // The extended screen through its own device context (GDI).
  [[nodiscard]] KelCaptureOpened OpenExtendScreen(HWND desktopWindow, RECT rect) const;

  bool DxgiAllowed() const { return systemVersion_ >= 8; }

 private:
  // Lines an open logs; null logs nothing.
  struct Lines {
    const char* dxgiOpened;
    const char* dxgiFailed;
    const char* gdiOpened;
    const char* gdiFailed;
  };
  // DXGI duplication of the main monitor when `tryDxgi` (the GDI copy when
  // it does not open), else the GDI copy of `gdiWindow` at once.
  KelCaptureOpened OpenScreenArea(bool tryDxgi, HWND window, HWND gdiWindow, RECT rect,
                                  const Lines& lines) const;
  KelCaptureOpened OpenByHandle(HWND window, RECT rect) const;

  const int systemVersion_;
};

}  // namespace kelcast
