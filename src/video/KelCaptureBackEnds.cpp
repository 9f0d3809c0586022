/*
 * Holds at most one capture back end per slot and decides when a slot is emptied and opened again.
 * Every opening goes from the factory through Fill, which stores the result and makes the two
 * display calls for a back end that follows the display. The re-opening methods call Drop first,
 * since Fill's assignment alone would destroy an old back end without calling Release on it. Grab
 * runs one timed capture on whichever back end it is given.
 */
#include "video/KelCaptureBackEnds.h"

#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/display/KelMachineHelper.h"
#include "video/KelScreenOrienMonitor.h"
#include "video/KelVideoStageTimes.h"

namespace kelcast {

KelCaptureBackEnds::KelCaptureBackEnds(int systemVersion, HWND desktopWindow)
    : factory_(systemVersion), desktopWindow_(desktopWindow) {}

KelCaptureBackEnds::~KelCaptureBackEnds() { ReleaseAll(); }

void KelCaptureBackEnds::Fill(Slot& slot, KelCaptureOpened opened) {
  slot = std::move(opened.backEnd);
  if (!opened.followsDisplay) return;
  KelMachineHelper::EnableDwmScale();
  KelScreenOrienMonitor::SetCareOrientaion(true);
}

void KelCaptureBackEnds::Drop(Slot& slot) {
  if (!slot) return;
  slot->Release();
  slot.reset();
}

bool KelCaptureBackEnds::OpenDesktop(RECT rect) {
  // A filled slot is kept as it is and `rect` is ignored; a caller that wants another rectangle
  // calls DropDesktop first.
  if (desktop_) return true;
  KelCaptureOpened opened = factory_.OpenDesktop(desktopWindow_, rect);
  const bool ok = opened.opened;
  Fill(desktop_, std::move(opened));
  return ok;
}

void KelCaptureBackEnds::OpenRect(HWND window, RECT rect) {
  Drop(rect_);
  Fill(rect_, factory_.OpenWindow(KelCaptureBackEndFactory::WindowUse::kRect, window,
                                  desktopWindow_, rect, false));
}

void KelCaptureBackEnds::OpenForWindow(HWND window, bool byWindow, RECT rect, RECT desktopRect) {
  using Use = KelCaptureBackEndFactory::WindowUse;
  const Use use = factory_.ChooseForWindow(byWindow);
  switch (use) {
    case Use::kRect:
      KEL_LOG(1) << "System Version win78.";
      OpenRect(window, rect);
      return;
    case Use::kByHandle:
      Drop(window_);
      Fill(window_, factory_.OpenWindow(use, window, desktopWindow_, rect, false));
      return;
    case Use::kArea: {
      Drop(rect_);
      // A full-screen area is duplicated: one duplication of the desktop is enough.
      const bool fullScreen = rect == desktopRect;
      // With a desktop of 0,0,1920,1080, a window at exactly that rectangle drops the desktop slot
      // before its own back end is opened; one at 0,0,1920,1040 leaves the desktop slot alone.
      if (fullScreen && desktop_) {
        KEL_LOG(1) << "PrimaryDesktopCapture DestroyCapturer";
        Drop(desktop_);
      }
      Fill(rect_, factory_.OpenWindow(use, window, desktopWindow_, rect, fullScreen));
      return;
    }
  }
}

void KelCaptureBackEnds::ReleaseAll() {
  // Released back ends are destroyed at once, so that a later release (the
  // destructor's) does not release them a second time.
  Drop(window_);
  Drop(rect_);
  Drop(extend_);
  Drop(desktop_);
}

void KelCaptureBackEnds::SetTimeBase(int64_t baseMs) {
  if (desktop_) desktop_->SetTimeBase(baseMs);
  if (extend_) extend_->SetTimeBase(baseMs);
  // Back ends opened later (window, rect, re-opened ones) count from it too.
  KelWinScreenCapture::SetDefaultTimeBase(baseMs);
}

void KelCaptureBackEnds::OpenExtend(RECT rect) {
  Drop(extend_);
  Fill(extend_, factory_.OpenExtendScreen(desktopWindow_, rect));
}

// An empty slot and a failed capture both give false, so the caller cannot tell them apart.
bool KelCaptureBackEnds::GrabExtend(KelCaptureImage& image, bool cursor) {
  return extend_ && Grab(*extend_, image, cursor);
}

bool KelCaptureBackEnds::Grab(KelWinScreenCapture& backEnd, KelCaptureImage& image, bool cursor) {
  backEnd.SetDrawCursor(cursor);
  const int64_t startUs = MediaClock::NowUs();
  // A failed capture returns before Record, so only successful grabs enter the kGrab times;
  // setting the cursor is outside the measured span.
  if (!backEnd.Capture(image)) return false;
  KelVideoStageTimes::Record(KelVideoStageTimes::kGrab, MediaClock::NowUs() - startUs);
  return true;
}

int KelCaptureBackEnds::KindOf(const KelWinScreenCapture* backEnd) {
  return backEnd ? static_cast<int>(backEnd->Kind()) : -1;
}

}  // namespace kelcast
