// Base of the capture back ends (the maker's capture library). The capturer
// creates one per use with new, sets the public members, calls Init and then
// Capture once per pass; Release frees the capture resources and leaves the
// object alive (Init may follow again). One thread uses an object at a time.
//
// Pictures are 32 bits per pixel, B,G,R,A in memory, rows tightly packed; the
// back end owns the pixel buffer, valid until its next Capture or Release.
// Time stamps count milliseconds from the time base (MediaClock), so that
// they compare with the audio recorder's stamps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/capture/KelCaptureFaults.h"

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
  explicit KelWinScreenCapture(KelCaptureKind kind);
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

  KelCaptureKind Kind() const { return kind_; }
  bool Initialised() const { return initialised_; }

  // Set before Init. The display the back end reads (DXGI, extended GDI).
  std::wstring monitorName;
  // Set to 1 on the extended-screen GDI back end: capture through the
  // extended screen's own device context.
  uint8_t extendScreen = 0;

 protected:
  // Counts the call and applies the Init fault knob; false when it must fail.
  bool BeginInit();
  // Counts the call and applies the Capture fault knob.
  bool BeginCapture();
  // Fills `image` from `pixels_` with a fresh stamp; counts a picture.
  bool Deliver(const RECT& rect, KelCaptureImage& image);

  std::vector<uint8_t> pixels_;
  bool initialised_ = false;

 private:
  const KelCaptureKind kind_;
  int64_t timeBase_;
};
