// An optional host callback interface beside IKelMediaStreamPlayClient: the
// casting service tells the host when one of its media connections ends, so
// the host can rebuild the chain (ReConnectPlay) instead of casting into a
// dead socket.
//
// A host opts in by deriving the callback receiver it hands the casting
// service from this interface as well; the service finds it there when it is
// constructed. The fixed slots of IKelMediaStreamPlayClient are untouched.
//
// OnMediaConnectionReady runs on the pusher's own thread once the first unit
// has been written whole on a new connection (for video, a chain's first unit
// is a key frame), so a host knows that a rebuilt chain carries media again.
//
// OnMediaConnectionLost runs on the pusher's own thread, once per pusher,
// after its socket is closed and without any lock of the service held. It
// must only record and signal: rebuilding the chain from inside it would
// destroy the very thread it runs on. A pusher that the service stops
// (EndStream, Release, the receiver's release) reports nothing.
#pragma once

#include "kelcast/KelExport.h"

namespace kelcast {

class KELCAST_API IKelMediaConnectionClient {
 public:
  enum MediaStream : int {
    MEDIA_VIDEO = 0,
    MEDIA_AUDIO = 1,
  };
  enum LossReason : int {
    LOSS_CONNECT_REFUSED = 1,  // the connection to the receiver's port was never made
    LOSS_RESET = 2,            // the receiver closed or reset the connection
    LOSS_STALLED = 3,          // the socket accepted no byte for MediaStallTimeoutMs
  };

  static constexpr int kDefaultStallTimeoutMs = 3000;

  virtual void OnMediaConnectionLost(MediaStream stream, LossReason reason) = 0;
  virtual void OnMediaConnectionReady(MediaStream /*stream*/) {}
  // How long a pusher waits for its socket to accept a byte before it gives
  // the connection up (read when a pusher is built; at least 100 ms).
  virtual int MediaStallTimeoutMs() const { return kDefaultStallTimeoutMs; }

 protected:
  ~IKelMediaConnectionClient() = default;  // never deleted through this interface
};

}  // namespace kelcast
