// Stream receiver of the BYOD microphone: connects to the port on which the
// device streams its AAC packets and pushes every received chunk (up to
// 10 MiB per receive) into the audio decoder's queue. Despite its name it
// sends nothing.
//
// A device that stops is noticed only by counting failed receives (3 s
// receive time-out, then a 25 ms pause): the count is never reset by a
// successful receive, and more than 200 failures end the worker. A receiver
// that has ended is not restarted by itself.
//
// Owner: the BYOD client. ConnectServer, ResetPort and Stop come from the
// owner's thread. Stop clears the working flag, aborts its own queue and the
// decoder's (so a worker blocked pushing returns), shuts the socket down (so
// a worker blocked in recv returns at once) and joins. Descriptors the worker
// may still use are closed only when it has ended or by the destructor.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "frame/KelListeners.h"
#include "frame/Thread.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/net/SocketWakeup.h"
#include "platform/net/WinSock.h"
#include "receiving/KelReceiverSocket.h"

namespace kelcast {

class KelMediaAudioByodPusher : public Thread, public IKelVideoEncoderListener {
 public:
  using ChunkListener = IKelMediaStreamListener<std::shared_ptr<SharedData>>;

  static constexpr int kChunkBytes = 10 * 1024 * 1024;
  static constexpr int kMaxFailures = 200;
  static constexpr int kReceiveTimeoutMs = 3000;
  static constexpr int kConnectTimeoutMs = 5000;

  KelMediaAudioByodPusher(unsigned short port, const sockaddr* clientAddress,
                          const std::string& deviceAddress, IKelMediaStreamPlayClient* client,
                          const std::shared_ptr<ChunkListener>& listener);
  ~KelMediaAudioByodPusher() override;

  bool ConnectServer();
  void ResetPort(int port);
  void Stop() override;
  void StopBlocking() override;

  // Set by the owner right after construction.
  bool byodMode = false;

  unsigned short Port() const { return port_.load(); }
  bool Finished() const { return finished_.load(); }
  int Failures() const { return failures_.load(); }

  // Test hook: the receive time-out of receivers made from now on (ms).
  static void SetReceiveTimeoutForTesting(int milliseconds);

 protected:
  void WorkingFunc() override;

 private:
  std::atomic<unsigned short> port_;
  sockaddr_in clientAddress_{};
  std::string deviceAddress_;
  IKelMediaStreamPlayClient* client_;
  std::weak_ptr<ChunkListener> listener_;
  std::atomic<bool> connected_{false};  // once connected; a reset keeps it
  std::atomic<bool> finished_{false};
  std::atomic<int> failures_{0};
  const int retryPauseMs_ = 25;
  const int receiveTimeoutMs_;
  KelReceiverSocket socket_;
};

}  // namespace kelcast
