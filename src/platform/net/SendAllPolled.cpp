#include "platform/net/SendAllPolled.h"

#include "platform/net/FdSet.h"

namespace {
constexpr unsigned long kWritableWaitMs = 25;
}  // namespace

int SendAllPolled(SOCKET s, const uint8_t* data, int length,
                  const std::function<bool()>& keepGoing) {
  if (s == INVALID_SOCKET) return -1;
  int sent = 0;
  FdSet set;
  while (sent < length && keepGoing()) {
    set.Reset();
    set.SetWrite(s);
    const int ready = set.SelectMilliSeconds(kWritableWaitMs);
    // Checked on a time-out too: a refused connect shows up as a pending error.
    if (ready < 0 || set.HasException(s)) return -1;
    if (ready == 0 || !set.ReadyToWrite(s)) continue;
    const int n = SocketSend(s, data + sent, length - sent, 0);
    if (n < 0) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) continue;
      return n;
    }
    sent += n;
  }
  return sent;
}
