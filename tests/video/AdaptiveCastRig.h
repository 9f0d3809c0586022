// A cast whose video bitrate the congestion controller steers, for the
// adaptive-bitrate test and benchmark: the receiver emulator's video port
// (whose reading can be throttled) and its congestion-control port, the
// process-wide controller connected to it, an encoder and a pusher, and a
// thread that captures 30 pictures a second. Each picture's time stamp is the
// media clock at capture, so the receiver's arrival time minus the stamp is
// the capture-to-decode latency. With `adaptive` false the controller is not
// connected and the bitrate stays at `fixedFactor` times the start rate.
//
// The controller's proposals go to the encoder as the casting service passes
// them (factor = rate x 1024 / w / h / 3) and are recorded.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "congestion/CtcpController.h"
#include "frame/MediaClock.h"
#include "platform/net/SocketBuilder.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"

namespace kelcast {

class AdaptiveCastRig {
 public:
  struct Proposal {
    int64_t atMs;
    int rate;
  };

  explicit AdaptiveCastRig(bool adaptive, double fixedFactor = 1.0, int width = 640,
                           int height = 360)
      : adaptive_(adaptive), fixedFactor_(fixedFactor), width_(width), height_(height) {}
  ~AdaptiveCastRig() { Stop(); }

  int StartRate() const { return static_cast<int>(double(width_) * height_ * 3 / 1024); }
  int UpperLimit() const { return static_cast<int>(double(width_) * height_ * 3 * 2 / 1024); }
  int LowerLimit() const { return static_cast<int>(double(width_) * height_ * 3 * 0.25 / 1024); }
  // Controller units to the kbit/s the encoder aims at.
  static int Kbps(int rate) { return rate / 8; }

  bool Start() {
    CtcpController& ctcp = CtcpController::GetInstance();
    ctcp.Reset();
    receiver_.SetStartAnswer(1, 70, {0, 0, 0});
    if (!receiver_.OpenMediaPorts() || !receiver_.OpenCongestionPort()) return false;
    ctcp.SetIsSupportCtcp(true);
    ctcp.InitCtcp(receiver_.CongestionFeedback()->Port(), "127.0.0.1");
    std::weak_ptr<Guard> weak = guard_;
    const int w = width_, h = height_;
    ctcp.SetCtcpChangeBitrateCallback([weak, w, h](int rate) {
      auto guard = weak.lock();
      if (!guard) return;
      std::lock_guard<std::mutex> lock(guard->mutex);
      if (!guard->encoder) return;
      guard->encoder->SetBitRate(double(rate) * 1024 / w / h / 3);
      guard->proposals.push_back({MediaClock::NowMs(), rate});
    });
    if (adaptive_ && !ctcp.TcpConnect()) return false;
    sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
    sockaddr address;
    std::memcpy(&address, &a, sizeof address);
    pusher_ = std::make_unique<KelMediaVideoPusher>(receiver_.Video()->Port(), address, nullptr);
    pusher_->SetCtcpEnabled(adaptive_);
    encoder_ = std::make_unique<KelMediaVideoEncoder>();
    encoder_->SetBitRate(adaptive_ ? 1.0 : fixedFactor_);
    encoder_->SetListener(pusher_.get());
    {
      std::lock_guard<std::mutex> lock(guard_->mutex);
      guard_->encoder = encoder_.get();
    }
    if (!pusher_->Start() || !encoder_->Start()) return false;
    startMs_ = MediaClock::NowMs();
    capturing_.store(true);
    capture_ = std::thread([this] { Capture(); });
    return true;
  }

  void Stop() {
    // Unthrottled, the path drains and nothing stays blocked in a send.
    if (receiver_.Video()) receiver_.Video()->SetReadRateKbps(0);
    capturing_.store(false);
    if (capture_.joinable()) capture_.join();
    {
      std::lock_guard<std::mutex> lock(guard_->mutex);
      guard_->encoder = nullptr;
    }
    CtcpController::GetInstance().StopCtcp();
    encoder_.reset();
    pusher_.reset();
    receiver_.Shutdown();
    CtcpController::GetInstance().Reset();
  }

  void Throttle(int kbps) { receiver_.Video()->SetReadRateKbps(kbps); }
  int64_t SinceStartMs() const { return MediaClock::NowMs() - startMs_; }

  // What the encoder runs at: the last proposal, or the start rate.
  int Rate() const {
    std::lock_guard<std::mutex> lock(guard_->mutex);
    return guard_->proposals.empty() ? StartRate() : guard_->proposals.back().rate;
  }
  std::vector<Proposal> Proposals() const {
    std::lock_guard<std::mutex> lock(guard_->mutex);
    return guard_->proposals;
  }
  // Capture-to-decode latency of the most recently decoded picture; -1 before any.
  int64_t LatencyMs() const {
    const auto frames = receiver_.Video()->Frames();
    if (frames.empty()) return -1;
    const auto& f = frames.back();
    return static_cast<int32_t>(static_cast<uint32_t>(f.arrivalMs) - f.timeStamp);
  }
  // How old the newest picture the receiver has is: grows while nothing arrives.
  int64_t StalenessMs() const {
    const auto frames = receiver_.Video()->Frames();
    if (frames.empty()) return SinceStartMs();
    return static_cast<int32_t>(static_cast<uint32_t>(MediaClock::NowMs()) - frames.back().timeStamp);
  }
  // Received kbit/s over the last `windowMs` of arrivals.
  int ReceivedKbps(int64_t windowMs = 2000) const {
    const auto units = receiver_.Video()->Units();
    if (units.empty()) return 0;
    const int64_t end = units.back().arrivalMs;
    uint64_t bytes = 0;
    for (const auto& u : units)
      if (u.arrivalMs > end - windowMs) bytes += u.bytes + 12;
    return static_cast<int>(bytes * 8 / static_cast<uint64_t>(windowMs));
  }

  // Polls `pred` every 50 ms up to timeoutMs (a test's wait, not the library's).
  template <typename Pred>
  static bool WaitUntil(Pred pred, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

 private:
  struct Guard {
    std::mutex mutex;
    KelMediaVideoEncoder* encoder = nullptr;  // guarded by mutex
    std::vector<Proposal> proposals;          // guarded by mutex
  };

  // A slowly moving gradient under faint noise: the encoder can spend any
  // rate on it, from a few kbit/s to far above the upper limit.
  void Capture() {
    uint32_t noise = 2463534242u;
    auto next = std::chrono::steady_clock::now();
    for (int index = 0; capturing_.load(); ++index) {
      const int bytes = width_ * height_ * 3 / 2;
      auto f = std::make_shared<VideoCapFrame>(nullptr, bytes, width_, height_, -1, false,
                                               static_cast<uint32_t>(MediaClock::NowMs()));
      for (int y = 0; y < height_; ++y) {
        uint8_t* row = f->data + y * width_;
        for (int x = 0; x < width_; ++x) {
          noise ^= noise << 13;
          noise ^= noise >> 17;
          noise ^= noise << 5;
          row[x] = static_cast<uint8_t>(((x + y + index * 2) & 0x7f) + 40 + (noise & 15));
        }
      }
      std::memset(f->data + width_ * height_, 128, static_cast<size_t>(bytes - width_ * height_));
      encoder_->PushFrame(f);
      next += std::chrono::milliseconds(33);
      std::this_thread::sleep_until(next);
    }
  }

  const bool adaptive_;
  const double fixedFactor_;
  const int width_, height_;
  mutable ReceiverEmulator receiver_;  // its accessors are not const
  std::shared_ptr<Guard> guard_ = std::make_shared<Guard>();
  std::unique_ptr<KelMediaVideoPusher> pusher_;
  std::unique_ptr<KelMediaVideoEncoder> encoder_;
  std::atomic<bool> capturing_{false};
  std::thread capture_;
  int64_t startMs_ = 0;
};

}  // namespace kelcast
