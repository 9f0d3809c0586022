// Writing a whole block to a non-blocking socket without ever blocking for
// long: the media pushers' write path.
#pragma once

#include <cstdint>
#include <functional>

#include "kelcast/IKelMediaConnectionClient.h"
#include "platform/net/WinSock.h"

namespace kelcast {

// How a watched send ended.
enum class PolledSendEnd {
  kDone,     // every byte was accepted by the socket
  kStopped,  // keepGoing said stop first
  kRefused,  // the connection was never made (refused, unreachable)
  kReset,    // the connection failed or was closed by the peer
  kStalled,  // the socket accepted no byte for the stall time
};

struct PolledSendResult {
  int sent = 0;
  PolledSendEnd end = PolledSendEnd::kDone;
};

// Sends `length` bytes of `data` on `s`, waiting for writability in 25 ms
// steps and asking `keepGoing` before every step, so a stopping thread is out
// within 25 ms. A connect still under way is simply waited for. When
// `stallMs` > 0 and the socket accepts no byte for that long, the send gives
// up with kStalled (the connection is left as it is).
PolledSendResult SendAllWatched(SOCKET s, const uint8_t* data, int length,
                                const std::function<bool()>& keepGoing, int stallMs);

// SendAllWatched without a stall limit, as a count: the bytes sent (less than
// `length` when `keepGoing` said stop), or -1 when the socket is invalid, the
// wait fails or the socket reports an error or hang-up.
int SendAllPolled(SOCKET s, const uint8_t* data, int length,
                  const std::function<bool()>& keepGoing);

// What a host is told about a send that ended the connection: false for
// kDone and kStopped, which end nothing by themselves.
bool ToLossReason(PolledSendEnd end, IKelMediaConnectionClient::LossReason* reason);
// Its words in log lines.
const char* LossReasonText(IKelMediaConnectionClient::LossReason reason);

}  // namespace kelcast
