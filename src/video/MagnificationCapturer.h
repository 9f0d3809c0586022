// Privacy capture of the primary desktop: the magnifier control renders the
// desktop without the filtered windows on a 20 ms timer, and its scaling
// callback hands each picture to the video capturer (IScreenImageArriveCallback).
//
// Owner: KelMediaVideoCapturer, which sets the callback and the filter list,
// starts the thread and, to stop it, posts kWmQuit to ThreadId(), then stops
// and deletes it. Threads: the hidden windows, the timer, the message loop and
// the callback all live on the worker; SetFilterList may come from any thread
// (filterLock_). Stop also wakes the message loop (StopBlocking), so it never
// waits for more than one tick. The facility (KelMagnificationApi::System())
// is the one of the platform's screen when the object is made.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "frame/Thread.h"
#include "platform/magnification/IScreenImageArriveCallback.h"
#include "platform/magnification/KelMagnificationApi.h"

namespace kelcast {

class MagnificationCapturer : public Thread {
 public:
  static constexpr const wchar_t* kHostClass = L"Tq_magnification_host";
  static constexpr uintptr_t kTimerId = 100;

  MagnificationCapturer();
  ~MagnificationCapturer() override;

  void SetCallback(IScreenImageArriveCallback* callback) { callback_.store(callback); }
  // Replaces the windows left out of the pictures; an empty list is kept as
  // one null handle, which the control takes as "leave out nothing".
  void SetFilterList(const std::vector<int>& windows);

  // Id of the thread running the message loop (0 before it runs or once forgotten).
  DWORD ThreadId() const { return threadId_.load(); }
  void ForgetThreadId() { threadId_.store(0); }
  // Posts `message` to the message loop's thread; false before it runs.
  bool PostToLoop(uint32_t message);

  void StopBlocking() override;

 protected:
  void WorkingFunc() override;

 private:
  static intptr_t HostWindowProc(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  static BOOL CALLBACK ScalingCallback(HWND control, void* srcData, MAGIMAGEHEADER srcHeader, void* destData,
                              MAGIMAGEHEADER destHeader, RECT unclipped, RECT clipped, HRGN dirty);
  void CaptureScreen();

  IMagnificationSystem& mag_;
  std::mutex filterLock_;
  std::atomic<DWORD> threadId_{0};
  std::atomic<HWND> magnifierWindow_{0};
  RECT sourceRect_;
  std::atomic<IScreenImageArriveCallback*> callback_{nullptr};
  HWND* filterWindows_ = nullptr;  // malloc'ed; guarded by filterLock_
  uint32_t filterCount_ = 0;       // guarded by filterLock_
  uint32_t fps_ = 50;
  int32_t screenWidth_ = 0;
  int32_t screenHeight_ = 0;
  HWND hostWindow_ = 0;
};

}  // namespace kelcast
