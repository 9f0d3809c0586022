// Pictures of the Windows desktop.
//
// Screen areas are copied with GDI: BitBlt of the screen's device context
// with CAPTUREBLT (layered windows included) into a 32-bit top-down DIB
// section, kept and grown to the largest read. One window's own content comes
// from PrintWindow with PW_RENDERFULLCONTENT, so a covered window still gives
// its pixels. A read with excluded windows (the privacy capture without the
// system's magnifier) starts from the screen and, inside each excluded
// top-level window, paints the desktop background and the other top-level
// windows' own content bottom-up.
//
// Pixels come out as B,G,R,A with A = 0xFF (GDI leaves that byte 0). The
// pointer is not in the pictures; GetCursorImage reads its shape from
// GetCursorInfo/GetIconInfo. DuplicateOutput opens DXGI desktop duplication
// (Win32DesktopDuplication); Magnification is the system's (magnification.dll).
//
// Any thread may call; GDI reads are serialised on one lock.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/screen/IScreenSource.h"

namespace kelcast {

class Win32ScreenSource : public IScreenSource {
 public:
  // Null, with `error` saying why, when this process has no desktop to read.
  static std::unique_ptr<Win32ScreenSource> Open(std::string& error);
  ~Win32ScreenSource() override;
  Win32ScreenSource(const Win32ScreenSource&) = delete;
  Win32ScreenSource& operator=(const Win32ScreenSource&) = delete;

  bool RenderArea(const RECT& area, const std::vector<HWND>& excluded,
                  std::vector<uint8_t>& out) override;
  bool RenderWindow(HWND window, RECT& rect, std::vector<uint8_t>& out) override;
  bool GetCursorImage(KelCursorImage& cursor) override;
  bool DuplicatesOutputs() const override { return true; }
  std::unique_ptr<IScreenDuplication> DuplicateOutput(const RECT& area,
                                                      std::string& error) override;
  IMagnificationSystem* Magnification() override;

 private:
  // A 32-bit top-down DIB section selected into its own memory DC.
  struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    uint8_t* bits = nullptr;
    int width = 0;
    int height = 0;
  };

  explicit Win32ScreenSource(HDC memory);
  // Makes `canvas` at least w x h (all below with mutex_ held).
  static bool Fit(Canvas& canvas, int w, int h);
  static void Free(Canvas& canvas);
  bool BlitLocked(const RECT& area, std::vector<uint8_t>& out);
  // PrintWindow of `window` (rect: its window rectangle) into window_.
  bool PrintLocked(HWND window, const RECT& rect);
  void ComposeLocked(const RECT& area, const std::vector<HWND>& excluded, uint8_t* dst);

  std::mutex mutex_;
  Canvas screen_;  // guarded by mutex_
  Canvas window_;  // guarded by mutex_
  // The cursor last converted, and its serial.
  HCURSOR lastCursor_ = nullptr;  // guarded by mutex_
  uint64_t cursorSerial_ = 0;     // guarded by mutex_
};

}  // namespace kelcast
