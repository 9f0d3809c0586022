/*
 * Picks a capture method, creates its back end and calls Init on it. Desktop and window areas go
 * through OpenScreenArea, which may try DXGI before GDI; a window by handle and the extended
 * screen each have a single method with no fallback. The result tells the caller whether Init
 * succeeded and whether the capture follows the display.
 */
#include "platform/capture/KelCaptureBackEndFactory.h"

#include "frame/KelLog.h"
#include "platform/KelPlatform.h"
#include "platform/capture/KelDXGIScreenCapture.h"
#include "platform/capture/KelGDIScreenCapture.h"
#include "platform/capture/KelPrintWindowCapture.h"

namespace kelcast {

namespace {

// Expects a non-null back end, and calls its Release before destroying it.
void Discard(std::unique_ptr<KelWinScreenCapture>& backEnd) {
  backEnd->Release();
  backEnd.reset();
}

}  // namespace

KelCaptureBackEndFactory::WindowUse KelCaptureBackEndFactory::ChooseForWindow(
    bool byWindow) const {
  // The version outranks the caller's wish: on version 8, byWindow true still gives kRect.
  if (systemVersion_ < 10) return WindowUse::kRect;
  return byWindow ? WindowUse::kByHandle : WindowUse::kArea;
}

KelCaptureOpened KelCaptureBackEndFactory::OpenDesktop(HWND window, RECT rect) const {
  return OpenScreenArea(DxgiAllowed(), window, window, rect,
                        {"Init DXGI SUCCESS", "Init DXGI Failed", "DeskTop init GDI success",
                         "DeskTop init GDI failed"});
}

KelCaptureOpened KelCaptureBackEndFactory::OpenWindow(WindowUse use, HWND window,
                                                      HWND desktopWindow, RECT rect,
                                                      bool fullScreen) const {
  switch (use) {
    // Works as OpenDesktop does, with other log lines: version 8 tries DXGI first, version 7 goes
    // straight to GDI.
    case WindowUse::kRect:
      return OpenScreenArea(DxgiAllowed(), window, window, rect,
                            {"Rect init DXGI success", "Rect init DXGI failed",
                             "Rect init GDI success", "Rect init GDI failed"});
    case WindowUse::kByHandle:
      return OpenByHandle(window, rect);
    // The version is not asked here, only fullScreen. The two null lines make both a DXGI success
    // and a fall back to GDI silent, and GDI then reads desktopWindow instead of the window.
    case WindowUse::kArea:
      // A full-screen window is the desktop: one duplication is enough; any
      // other area is copied with GDI.
      return OpenScreenArea(fullScreen, window, desktopWindow, rect,
                            {nullptr, nullptr, "Rect init GDI success", "Rect init GDI failed"});
  }
  // Reached only for a value outside the enum; the result then has a null back end.
  return {};
}

KelCaptureOpened KelCaptureBackEndFactory::OpenExtendScreen(HWND desktopWindow, RECT rect) const {
  KelCaptureOpened result;
  result.backEnd = std::make_unique<KelGDIScreenCapture>(
      KelPlatform::Displays().GetMainMonitorName(), /*extendScreen=*/true);
  // The back end stays in the result even when Init fails, so callers must look at opened and not
  // at the pointer.
  result.opened = result.backEnd->Init(desktopWindow, rect);
  result.followsDisplay = result.opened;
  if (result.opened) {
    KEL_LOG(1) << "ExtendScreen init GDI success";
  } else {
    KEL_LOG(3) << "ExtendScreen init GDI failed";
  }
  return result;
}

KelCaptureOpened KelCaptureBackEndFactory::OpenScreenArea(bool tryDxgi, HWND window,
                                                          HWND gdiWindow, RECT rect,
                                                          const Lines& lines) const {
  KelCaptureOpened result;
  if (tryDxgi) {
    result.backEnd =
        std::make_unique<KelDXGIScreenCapture>(KelPlatform::Displays().GetMainMonitorName());
    if (result.backEnd->Init(window, rect)) {
      if (lines.dxgiOpened) KEL_LOG(1) << lines.dxgiOpened;
      result.opened = true;
      result.followsDisplay = true;
      return result;
    }
    if (lines.dxgiFailed) KEL_LOG(3) << lines.dxgiFailed;
    // The failed duplication is gone before the GDI copy is made. Neither flag has been set yet,
    // so the result starts afresh.
    Discard(result.backEnd);
  }
  result.backEnd = std::make_unique<KelGDIScreenCapture>();
  // followsDisplay stays false even when this succeeds, unlike for DXGI above.
  result.opened = result.backEnd->Init(gdiWindow, rect);
  if (result.opened) {
    if (lines.gdiOpened) KEL_LOG(1) << lines.gdiOpened;
  } else if (lines.gdiFailed) {
    KEL_LOG(3) << lines.gdiFailed;
  }
  return result;
}

KelCaptureOpened KelCaptureBackEndFactory::OpenByHandle(HWND window, RECT rect) const {
  KelCaptureOpened result;
  result.backEnd = std::make_unique<KelPrintWindowCapture>();
  result.opened = result.backEnd->Init(window, rect);
  // Returning here keeps the DPI monitor server from being run for a window that did not open.
  if (!result.opened) {
    KEL_LOG(3) << "Window init PrintWindow failed";
    return result;
  }
  KelWinScreenCapture::RunDpiMonitorServer();
  KEL_LOG(1) << "Window init PrintWindow success";
  return result;
}

}  // namespace kelcast
