// Helpers for the capturer's tests: a queue that drains itself and keeps what
// arrived, a recorder of window events and a deadline wait.
#pragma once

#include <gmock/gmock.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/KelListeners.h"
#include "platform/KelPlatform.h"
#include "platform/capture/KelCaptureFaults.h"
#include "platform/display/ExtendScreenMonitor.h"
#include "platform/magnification/KelMagnificationApi.h"
#include "platform/shm/KelNamedMutex.h"
#include "platform/shm/KelPosixName.h"
#include "platform/shm/KelSharedMemory.h"
#include "platform/sim/SimDesktop.h"
#include "support/MockPlayClient.h"
#include "video/KelCastWindow.h"
#include "video/KelMediaVideoCapturer.h"

namespace kelcast {

namespace capturetest {

template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline uint32_t PixelAt(const VideoCapFrame& f, int x, int y) {
  uint32_t v;
  std::memcpy(&v, f.data + (static_cast<size_t>(y) * f.width + x) * 4, 4);
  return v;
}

// The transcoder's side of the capturer: pops every frame on its own thread
// (unless told to hold them) and keeps them in arrival order.
class FrameSink : public IKelVideoCaptureListener {
 public:
  explicit FrameSink(bool drain = true) {
    if (drain) worker_ = std::thread([this] { Drain(); });
  }
  ~FrameSink() override {
    stop_.store(true);
    AbortFrames();
    if (worker_.joinable()) worker_.join();
  }

  std::vector<std::shared_ptr<VideoCapFrame>> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  // Frames that arrived since construction or Forget (only the last kKept are kept).
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
  }
  std::shared_ptr<VideoCapFrame> Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.empty() ? nullptr : frames_.back();
  }
  // Frames still queued, or popped but not yet counted, predate Forget: a
  // stopped capturer's last frame must not count as a later capturer's.
  void Forget() {
    std::lock_guard<std::mutex> lock(mutex_);
    IKelVideoCaptureListener::ClearFrames();  // not counted in clears()
    ++generation_;
    frames_.clear();
    total_ = 0;
  }
  bool WaitForMore(size_t more, int timeoutMs = 5000) {
    const size_t want = Count() + more;
    return WaitUntil([&] { return Count() >= want; }, timeoutMs);
  }
  int clears() const { return clears_.load(); }

  void ClearFrames() override {
    clears_.fetch_add(1);
    IKelVideoCaptureListener::ClearFrames();
  }

 private:
  void Drain() {
    while (!stop_.load()) {
      uint64_t generation;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = generation_;
      }
      std::shared_ptr<VideoCapFrame> f;
      if (!PopFrame(f) || !f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (generation != generation_) continue;  // a Forget came since the pop began
      frames_.push_back(f);
      ++total_;
      // Full-screen frames are 8 MB each: keep only the recent ones.
      if (frames_.size() > kKept) frames_.erase(frames_.begin());
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> clears_{0};
  std::mutex mutex_;
  static constexpr size_t kKept = 24;
  std::vector<std::shared_ptr<VideoCapFrame>> frames_;  // guarded by mutex_
  size_t total_ = 0;                                    // guarded by mutex_
  uint64_t generation_ = 0;                             // guarded by mutex_; Forgets
  std::thread worker_;
};

// Window events (slot 18) in order.
class EventClient : public ::testing::NiceMock<MockPlayClient> {
 public:
  struct Event {
    int event, left, top, right, bottom;
  };
  EventClient() {
    ON_CALL(*this, OnCaptureWindowChanged)
        .WillByDefault([this](int e, int l, int t, int r, int b) {
          std::lock_guard<std::mutex> lock(mutex_);
          events_.push_back(Event{e, l, t, r, b});
        });
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<int> Codes() {
    std::vector<int> out;
    for (const auto& e : Events()) out.push_back(e.event);
    return out;
  }
  int CountOf(int event) {
    int n = 0;
    for (const auto& e : Events()) n += e.event == event;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace capturetest

// ---------------------------------------------------------------------------

namespace capturetest {

constexpr RECT kScreen{0, 0, 1920, 1080};

// A clean simulated desktop and a capturer built the way the service builds it.
class CapturerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    KelPosixName::SetNamespace("t" + std::to_string(::getpid()));
    KelPlatform::UseSim();
    sim().Reset();
    KelCaptureFaults::Reset();
    KelMagnificationApi::Reset();
    ExtendScreenMonitor::SetSystemVersion(10);
    KelMediaVideoCapturer::SetPassSleepDivisor(1);
    castWindow.store(0);
  }
  void TearDown() override {
    StopCapturer();
    castWindow.store(0);
    ExtendScreenMonitor::SetSystemVersion(10);
    KelMediaVideoCapturer::SetPassSleepDivisor(1);
    KelCaptureFaults::Reset();
    sim().Reset();
    // Named objects outlive the process: leave none behind.
    for (const char* name : {"ApplicationWindowRectLeft", "ApplicationWindowRectTop",
                             "ApplicationWindowRectRight", "ApplicationWindowRectBottom",
                             KelCaptureTargetWatch::kExtendMemory})
      KelSharedMemory::Unlink(name);
    KelNamedMutex::Unlink(KelCaptureTargetWatch::kExtendMutex);
  }

  SimDesktop& sim() { return KelPlatform::Sim(); }

  HWND Window(RECT r, uint32_t colour = 0xFFFF0000, const wchar_t* title = L"app",
              const wchar_t* cls = L"App") {
    SimWindowConfig s;
    s.rect = r;
    s.colour = colour;
    s.title = title;
    s.className = cls;
    return sim().AddWindow(s);
  }

  // Set-up as the service does it; the thread is not started.
  KelMediaVideoCapturer& Make(HWND window, bool extend = false, RECT extendRect = RECT{}) {
    castWindow.store(window);
    capturer_.reset(new KelMediaVideoCapturer(&client_, SimDesktop::kDesktopWindow));
    capturer_->SetListener(&sink_);
    capturer_->SetWindowInfo();
    capturer_->SetCaptureType(extend, kScreen, extendRect);
    capturer_->PrepareCapture();
    return *capturer_;
  }

  // The service's order: StopWorking, StopCapture(true), Stop, delete.
  void StopCapturer() {
    if (!capturer_) return;
    capturer_->StopWorking();
    capturer_->StopCapture(true);
    capturer_->Stop();
    capturer_.reset();
  }

  EventClient client_;
  FrameSink sink_;
  std::unique_ptr<KelMediaVideoCapturer> capturer_;
};

}  // namespace capturetest

}  // namespace kelcast
