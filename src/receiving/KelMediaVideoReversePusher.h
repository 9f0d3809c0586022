// Stream receiver of the receive pipelines (reverse screen, BYOD camera):
// connects to the TCP port the device names, reads whatever arrives, up to
// 10 MiB per receive, and pushes each chunk, as it came, into the decoder's
// queue. Despite its name it sends nothing.
//
// Outside BYOD mode, more than 12 consecutive empty or failed receives (each
// waits at most the 1 s receive time-out, so about 13 s of silence) end the
// stream: the receiver closes its connection, stops and tells the host
// (OnReverseStreamClosed, slot 17) from its worker. After a successful
// connect, and outside BYOD mode, the local address goes to the host
// (OnLocalAddress, slot 15) on the caller's thread.
//
// Owner: a service or the BYOD client. ConnectReverseServer, ResetPort,
// Release and Stop come from the owner's thread. Stop shuts the socket down,
// so a worker blocked in recv returns at once, aborts the decoder's queue, so
// a worker blocked pushing returns, and joins (from the worker itself it only
// clears the working flag). Once the worker has ended, the decoder's queue is
// cleared so an idle decoder waits again instead of spinning on the abort.
// Descriptors are closed only when the worker can no longer use their
// numbers: by the worker itself, or by the destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "frame/KelListeners.h"
#include "frame/Thread.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/net/SocketWakeup.h"
#include "platform/net/WinSock.h"
#include "receiving/KelReceiverSocket.h"

namespace kelcast {

class KelMediaVideoReversePusher : public Thread, public IKelVideoEncoderListener {
 public:
  using ChunkListener = IKelMediaStreamListener<std::shared_ptr<SharedData>>;

  static constexpr int kChunkBytes = 10 * 1024 * 1024;
  static constexpr int kMaxFailures = 12;
  static constexpr int kStatusEvery = 120;  // the callback runs after every 121 receives
  static constexpr int kConnectTimeoutMs = 5000;

  KelMediaVideoReversePusher(unsigned short port, sockaddr clientAddress, std::string ip,
                             IKelMediaStreamPlayClient* client, std::weak_ptr<ChunkListener> listener);
  ~KelMediaVideoReversePusher() override;

  // True when the connection is open. A refused or failed connect prints
  // "connect() called failed! The error code is %d\n" and returns false; the
  // socket stays, so a started worker ends the stream at once.
  bool ConnectReverseServer();
  void ResetPort(int port);
  // Closes the connection (shut down now, descriptor closed as said above).
  void Release();
  void Stop() override;
  void StopBlocking() override;

  // Set by the owner before ConnectReverseServer and Start.
  bool byodMode = false;
  std::function<void()> tcpStatusCallback;

  unsigned short Port() const { return port_.load(); }
  bool IsConnected() const;

  // Test hook: the receive time-out of receivers made from now on (ms).
  static void SetReceiveTimeoutForTesting(int milliseconds);

 protected:
  void WorkingFunc() override;

 private:
  std::atomic<unsigned short> port_;
  sockaddr_in clientAddress_{};
  std::string ip_;
  IKelMediaStreamPlayClient* client_;
  std::weak_ptr<ChunkListener> listener_;
  std::atomic<bool> downstreamAborted_{false};
  const int receiveTimeoutMs_;
  KelReceiverSocket socket_;
};

}  // namespace kelcast
