// Base of the capture back ends (the maker's capture library). The capturer
// gets one per use from KelCaptureBackEndFactory (which gives it its monitor
// and flags at construction and calls Init), then calls Capture once per pass; Release frees the capture resources and leaves the
// object alive (Init may follow again). One thread uses an object at a time.
//
// Pictures are 32 bits per pixel, B,G,R,A in memory, rows tightly packed; the
// back end owns the pixel buffer, valid until its next Capture or Release.
// Screen-area pictures are the screen source's own memory where it can lend
// it (the X server's shared segment), so the capturer's copy into the frame
// is the only one; the source reads nothing else into it before the next
// Capture. With SetDrawCursor on, the pointer is drawn into each picture:
// window pictures get it only while it is over that window.
// Time stamps count milliseconds from the time base (MediaClock), so that
// they compare with the audio recorder's stamps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/capture/KelCaptureFaults.h"
#include "platform/screen/IScreenSource.h"

namespace kelcast {

// One picture as a back end hands it out.
struct KelCaptureImage {
  int32_t size = 0;    // bytes = width * height * 4
  int32_t width = 0;
  int32_t height = 0;
  int32_t timeStamp = 0;
  uint8_t* data = nullptr;  // owned by the back end
};

class KelWinScreenCapture {
 public:
  // `monitorName`: the display the back end reads (DXGI, extended GDI);
  // `extendScreen`: capture through the extended screen's own device context.
  explicit KelWinScreenCapture(KelCaptureKind kind, std::wstring monitorName = {},
                               bool extendScreen = false);
  virtual ~KelWinScreenCapture();                      // slot 0
  virtual bool Init(HWND window, RECT area) = 0;       // slot 1
  // Slot 2: the stream's time base (MediaClock::NowMs at stream start). It
  // also becomes the base of back ends made later, so that a window or rect
  // back end opened in the middle of a stream stamps on the same clock.
  virtual void SetTimeBase(int64_t baseMs);
  // The base of back ends made from now on (what SetTimeBase also sets).
  static void SetDefaultTimeBase(int64_t baseMs);
  static int64_t DefaultTimeBase();
  virtual bool Capture(KelCaptureImage& image) = 0;    // slot 3
  virtual void Release();                              // slot 4

  // Starts the library's DPI-monitor service (once per process; later calls
  // only report). Needs no opened back end.
  static bool RunDpiMonitorServer();

  // Whether the next pictures show the pointer (the capturer sets it from
  // the service's cursor flag before each Capture).
  void SetDrawCursor(bool draw) { drawCursor_ = draw; }
  bool DrawsCursor() const { return drawCursor_; }

  KelCaptureKind Kind() const { return kind_; }
  bool Initialised() const { return initialised_; }

  const std::wstring& MonitorName() const { return monitorName_; }
  bool ExtendScreen() const { return extendScreen_; }

 protected:
  // Counts the call and applies the Init fault knob; false when it must fail.
  bool BeginInit();
  // Counts the call, takes the picture's stamp (the grab's start) and
  // applies the Capture fault knob.
  bool BeginCapture();
  // Fills `image` with `data` (a picture of RectWidth x RectHeight of `rect`)
  // and the stamp BeginCapture took; counts a picture.
  bool Deliver(const RECT& rect, uint8_t* data, KelCaptureImage& image);
  // The screen of `area` into lease_ (lent by the source where it can).
  bool LendArea(const RECT& area);
  // With the cursor flag on, draws the pointer into the picture of `area`;
  // `onlyOver` non-zero draws it only while the window under the pointer is
  // that window or one of its children, and only inside `area`.
  void PaintCursor(const RECT& area, uint8_t* pixels, HWND onlyOver = 0);

  std::vector<uint8_t> pixels_;
  KelScreenLease lease_;
  bool initialised_ = false;

 private:
  const KelCaptureKind kind_;
  const std::wstring monitorName_;
  const bool extendScreen_;
  int64_t timeBase_;
  int32_t grabStamp_ = 0;  // the current grab's start, against timeBase_
  bool drawCursor_ = false;
  KelCursorImage cursor_;  // its pixel buffer reused from picture to picture
};

}  // namespace kelcast
