/*
 * Pushes a block through a non-blocking socket in short rounds of wait, error check and send.
 * SendAllWatched runs the rounds and reports how many bytes were accepted and why it ended;
 * SendAllPolled folds that into a count or -1. ToLossReason and LossReasonText turn the ending
 * into a loss code and its log words. The socket is never closed here, so that stays with the
 * caller.
 */
#include "platform/net/SendAllPolled.h"

#include <cerrno>

#include "frame/MediaClock.h"
#include "platform/net/FdSet.h"

namespace kelcast {

namespace {
constexpr unsigned long kWritableWaitMs = 25;

// The socket's pending error as a Winsock code, read (and so cleared) once.
int PendingError(SOCKET s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
    return WSAGetLastError();
#ifdef _WIN32
  return err;
#else
  return err != 0 ? WSAErrorFromErrno(err) : 0;
#endif
}

// Errors of a connection that was never made.
bool NeverConnected(int code) {
  if (code == WSAECONNREFUSED) return true;
#ifdef _WIN32
  return code == WSAEHOSTUNREACH || code == WSAENETUNREACH || code == WSAEHOSTDOWN ||
         code == WSAENETDOWN;
#else
  // Codes without a Winsock mapping come through as plain errno values, so they are compared as
  // such here.
  return code == EHOSTUNREACH || code == ENETUNREACH || code == EHOSTDOWN || code == ENETDOWN;
#endif
}

PolledSendEnd Classify(int code) {
  return NeverConnected(code) ? PolledSendEnd::kRefused : PolledSendEnd::kReset;
}
}  // namespace

PolledSendResult SendAllWatched(SOCKET s, const uint8_t* data, int length,
                                const std::function<bool()>& keepGoing, int stallMs) {
  PolledSendResult result;
  if (s == INVALID_SOCKET) {
    result.end = PolledSendEnd::kRefused;
    return result;
  }
  FdSet set;
  // The stall clock starts before the first wait, so time spent on an unfinished connect counts
  // too.
  int64_t lastAccepted = MediaClock::NowMs();
  // A length of 0 or less skips the loop: kDone with 0 sent, and keepGoing is not asked.
  while (result.sent < length) {
    if (!keepGoing()) {
      result.end = PolledSendEnd::kStopped;
      return result;
    }
    // With stallMs 60 and no byte accepted, the checks near 25 and 50 ms pass and the one near 75
    // ms ends the send; 0 turns the limit off.
    if (stallMs > 0 && MediaClock::NowMs() - lastAccepted >= stallMs) {
      result.end = PolledSendEnd::kStalled;
      return result;
    }
    set.Reset();
    set.SetWrite(s);
    const int ready = set.SelectMilliSeconds(kWritableWaitMs);
    if (ready < 0) {
      result.end = PolledSendEnd::kReset;
      return result;
    }
    // Checked on a time-out too: a refused connect shows up as a pending error.
    const int pending = PendingError(s);
    if (pending != 0) {
      result.end = Classify(pending);
      return result;
    }
    // Must follow PendingError: HasException reads SO_ERROR as well, and run first it would clear
    // the code Classify needs.
    if (set.HasException(s)) {
      result.end = PolledSendEnd::kReset;
      return result;
    }
    if (ready == 0 || !set.ReadyToWrite(s)) continue;
    const int n = SocketSend(s, data + result.sent, length - result.sent, 0);
    if (n < 0) {
      const int code = WSAGetLastError();
      // Nothing was accepted, so the round is repeated with lastAccepted untouched and the stall
      // limit keeps running.
      if (code == WSAEWOULDBLOCK || code == WSAEINTR) continue;
      result.end = Classify(code);
      return result;
    }
    if (n > 0) lastAccepted = MediaClock::NowMs();
    result.sent += n;
  }
  return result;
}

int SendAllPolled(SOCKET s, const uint8_t* data, int length,
                  const std::function<bool()>& keepGoing) {
  const PolledSendResult r = SendAllWatched(s, data, length, keepGoing, 0);
  // Stopping after 300 of 1000 bytes returns 300; a reset at the same point returns -1 and the
  // count is lost.
  switch (r.end) {
    case PolledSendEnd::kDone:
    case PolledSendEnd::kStopped:
      return r.sent;
    case PolledSendEnd::kRefused:
    case PolledSendEnd::kReset:
    case PolledSendEnd::kStalled:
      return -1;
  }
  return -1;
}

// Writes reason only when it returns true, so the caller's value is left alone for kDone and
// kStopped.
bool ToLossReason(PolledSendEnd end, IKelMediaConnectionClient::LossReason* reason) {
  switch (end) {
    case PolledSendEnd::kDone:
    case PolledSendEnd::kStopped:
      return false;
    case PolledSendEnd::kRefused:
      *reason = IKelMediaConnectionClient::LOSS_CONNECT_REFUSED;
      return true;
    case PolledSendEnd::kReset:
      *reason = IKelMediaConnectionClient::LOSS_RESET;
      return true;
    case PolledSendEnd::kStalled:
      *reason = IKelMediaConnectionClient::LOSS_STALLED;
      return true;
  }
  return false;
}

const char* LossReasonText(IKelMediaConnectionClient::LossReason reason) {
  switch (reason) {
    case IKelMediaConnectionClient::LOSS_CONNECT_REFUSED:
      return "connect refused";
    case IKelMediaConnectionClient::LOSS_RESET:
      return "reset";
    case IKelMediaConnectionClient::LOSS_STALLED:
      return "stalled";
  }
  return "lost";
}

}  // namespace kelcast
