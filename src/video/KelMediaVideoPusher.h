// Last stage of the casting video chain: writes every encoded unit to the
// receiver's video port behind a big-endian header.
//
//   short header (controller reports no support): length u32, time stamp u32
//   long header (controller reports support):     length u32, sequence u32
//                                                 (0 for the first unit, +1 each),
//                                                 time stamp u32
//
// Owner: the casting service. It sets the TCP-status callback and the flags
// before Start; SetPaused, SetCtcpEnabled and SetExtendScreen may follow from
// any thread. The worker connects (non-blocking, TCP_NODELAY) on its own
// thread, 6 s late in extended-screen casting, then sends until a write fails
// or it is stopped: writes wait for writability in 25 ms steps, so a stop is
// seen within 25 ms. There is no reconnection; a failed write ends the thread
// and the service rebuilds the chain. A connection that ends by itself
// (refused, reset, or no byte accepted for the stall time) is reported once
// through the loss callback, on the worker thread after the socket is closed;
// a stop reports nothing. Stop and the destructor abort the queue so a worker
// waiting for a unit returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "frame/KelListeners.h"
#include "frame/Thread.h"
#include "kelcast/IKelMediaConnectionClient.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/net/SendAllPolled.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class KelMediaVideoPusher : public Thread, public IKelVideoEncoderListener {
 public:
  KelMediaVideoPusher(unsigned short port, sockaddr address, IKelMediaStreamPlayClient* client);
  ~KelMediaVideoPusher() override;

  // Called every 81st sent unit on the worker thread. Set before Start.
  void SetTcpStatusCallback(std::function<void()> callback) { tcpStatusCallback_ = std::move(callback); }
  using LossCallback = std::function<void(IKelMediaConnectionClient::LossReason)>;
  // Called once when the connection ends by itself. Set before Start.
  void SetLossCallback(LossCallback callback) { lossCallback_ = std::move(callback); }
  // Called once, after the first unit went out whole. Set before Start.
  void SetReadyCallback(std::function<void()> callback) { readyCallback_ = std::move(callback); }
  // No byte accepted for this long ends the connection (0: never). Before Start.
  void SetStallTimeoutMs(int ms) { stallTimeoutMs_ = ms; }
  void SetPaused(bool paused) { paused_.store(paused); }
  void SetCtcpEnabled(bool on) { ctcpEnabled_.store(on); }
  bool CtcpEnabled() const { return ctcpEnabled_.load(); }
  unsigned short Port() const { return port_; }
  void SetExtendScreen(bool on) { extendScreen_.store(on); }
  IKelMediaStreamPlayClient* Client() const { return client_; }
  // Units and bytes (headers included) written by every video pusher of the
  // process so far; any thread may read them.
  static uint64_t TotalSentUnits();
  static uint64_t TotalSentBytes();

  // Creates the socket and starts connecting; true when the connection is
  // under way or made. Called by the worker itself.
  bool Init();
  // Sends `length` bytes while the thread works: the count sent, or a
  // negative result when the socket fails.
  int SendAll(const uint8_t* buffer, int length);

  // Stop wakes a worker waiting in the queue, and the queue stays aborted
  // from then on: a producer still running must not block on a stage that no
  // longer takes frames, even after it clears the queue (which would reset
  // the abort). A stopped stage is not started again; the chain is rebuilt.
  void StopBlocking() override {
    stopped_.store(true);
    AbortFrames();
  }
  void ClearFrames() override {
    IKelVideoEncoderListener::ClearFrames();
    if (stopped_.load()) AbortFrames();
  }

 protected:
  void WorkingFunc() override;

 private:
  void CloseSocket();

  std::mutex mutex_;
  uint16_t port_;
  sockaddr_in address_{};
  SOCKET socket_ = INVALID_SOCKET;  // worker thread only
  std::atomic<bool> paused_{false};
  IKelMediaStreamPlayClient* client_;
  std::atomic<bool> ctcpEnabled_{false};
  uint32_t sequence_ = 0;  // worker thread only
  std::atomic<bool> extendScreen_{false};
  std::function<void()> tcpStatusCallback_;
  LossCallback lossCallback_;  // set before Start
  std::function<void()> readyCallback_;  // set before Start
  int stallTimeoutMs_ = 0;     // set before Start
  // Why the connection ended; worker thread only.
  PolledSendEnd end_ = PolledSendEnd::kDone;
  std::atomic<bool> stopped_{false};
};

}  // namespace kelcast
