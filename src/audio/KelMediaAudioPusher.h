// Last stage of the audio chain: its own TCP connection to the receiver's
// audio port; every AAC frame goes out behind the 8-byte big-endian header
// (payload length, time stamp in ms), then the raw frame.
//
// Owner: the casting service (created first in the audio chain, started
// first). Threads: PushFrame from the encoder's thread; Pause/Resume from the
// service's; everything else on the pusher's own thread. Stop ends the thread
// within about 25 ms, also while it waits for a frame or for a socket that
// does not drain. A failed connect or write ends the thread; there is no
// reconnection here (the service rebuilds the chain). A connection that ends
// by itself (refused, reset, or no byte accepted for the stall time) is
// reported once through the loss callback, on the worker thread after the
// socket is closed; a stop reports nothing.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>

#include "frame/KelFrameQueue.h"
#include "frame/KelListeners.h"
#include "frame/MediaFrames.h"
#include "frame/Thread.h"
#include "kelcast/IKelMediaConnectionClient.h"
#include "platform/net/SendAllPolled.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class KelMediaAudioPusher : public Thread {
 public:
  KelMediaAudioPusher(unsigned short port, sockaddr address);
  ~KelMediaAudioPusher() override;

  // Queue of capacity 4, filled by the encoder.
  bool PushFrame(const std::shared_ptr<KelMediaFrame>& frame) { return queue_.PushFrame(frame); }
  bool PopFrame(std::shared_ptr<KelMediaFrame>& frame) { return queue_.PopFrame(frame); }
  void ClearFrames() { queue_.ClearFrames(); }
  size_t QueuedFrames() const { return queue_.Size(); }

  // Connects (non-blocking; the first write waits for the connection).
  [[nodiscard]] bool Init();
  // While paused the queue keeps draining, one frame per 50 ms, and nothing is sent.
  void Pause();
  void Resume();
  bool Paused() const { return paused_.load(); }
  unsigned short Port() const { return port_; }
  // Frames and bytes (headers included) written by every audio pusher of
  // the process so far; any thread may read them.
  static uint64_t TotalSentFrames();
  static uint64_t TotalSentBytes();

  using LossCallback = std::function<void(IKelMediaConnectionClient::LossReason)>;
  // Called once when the connection ends by itself. Set before Start.
  void SetLossCallback(LossCallback callback) { lossCallback_ = std::move(callback); }
  // Called once, after the first unit went out whole. Set before Start.
  void SetReadyCallback(std::function<void()> callback) { readyCallback_ = std::move(callback); }
  // No byte accepted for this long ends the connection (0: never). Before Start.
  void SetStallTimeoutMs(int ms) { stallTimeoutMs_ = ms; }

  // Start clears the abort that the last Stop left on the queue.
  bool Start() override;
  void Stop() override;
  void WorkingFunc() override;

  // Writes the 8-byte header of a payload of `length` bytes into `out`.
  static void WriteHeader(uint8_t* out, uint32_t length, uint32_t timeStamp);

 private:
  int SendAll(const uint8_t* data, int length);
  void CloseSocket();

  std::mutex mutex_;  // held by the worker for each loop pass
  bool connected_ = false;  // worker thread only
  std::atomic<bool> paused_{false};
  const uint16_t port_;
  sockaddr_in address_{};
  SOCKET socket_ = INVALID_SOCKET;  // worker thread only
  KelFrameQueue<KelMediaFrame> queue_{kAudioQueueCapacity};
  LossCallback lossCallback_;  // set before Start
  std::function<void()> readyCallback_;  // set before Start
  int stallTimeoutMs_ = 0;     // set before Start
  PolledSendEnd end_ = PolledSendEnd::kDone;  // worker thread only: why the connection ended
};

}  // namespace kelcast
