// The socket of a stream receiver (the reverse screen's and BYOD camera's
// KelMediaVideoReversePusher, the BYOD microphone's KelMediaAudioByodPusher):
// one TCP connection to a device port that a worker thread reads while the
// owner's thread connects, resets and releases it.
//
// A socket that is let go is shut down at once and the worker woken, so a
// worker blocked waiting to read returns at once; its descriptor is closed
// only when no thread can still use the number: at once when neither the
// worker nor a connect in progress holds it, otherwise by Close (the
// worker's end) or the destructor. So Release from another thread shuts a
// connect in progress down without closing the descriptor under it.
//
// Threads: Connect, Retire and Release from the owner's thread; WaitForSocket,
// Receive and Pause from the worker; ShutDown (a stop) and Close from either.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/SocketWakeup.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class KelReceiverSocket {
 public:
  // Whether the worker runs and is not the calling thread: a socket it may be
  // reading is kept open until Close.
  using WorkerActive = std::function<bool()>;
  // The worker's own working flag; false ends its waits.
  using Working = std::function<bool()>;

  KelReceiverSocket(int receiveTimeoutMs, WorkerActive workerActive);
  ~KelReceiverSocket();
  KelReceiverSocket(const KelReceiverSocket&) = delete;
  KelReceiverSocket& operator=(const KelReceiverSocket&) = delete;

  // Makes a TCP socket in place of the current one (let go) and connects it
  // to `address` within timeoutMs. With `keepOnFailure` it is installed
  // before the connect, so Retire ends a connect in progress and a failed
  // one stays installed; otherwise it is installed once connected and closed
  // on failure (ShutDown still ends the connect). 0, or the Winsock error of
  // the failure. `socket` gets the socket made (INVALID_SOCKET when none could be).
  [[nodiscard]] int Connect(const sockaddr_in& address, int timeoutMs, bool keepOnFailure,
                            SOCKET* socket);
  // After a successful connect: the receive time-out on `s`, and marks it
  // connected while it is still the installed one.
  void MarkConnected(SOCKET s);
  // Lets the installed socket go; false when there was none.
  bool Retire();
  // Shuts the installed socket down (it stays installed) and wakes the worker.
  void ShutDown();
  // Closes the installed socket and every one let go (the worker's end, the
  // owner's destructor).
  void Close();

  bool IsConnected() const;
  SOCKET Current() const;

  // Waits until a socket is installed or `working` turns false (ShutDown
  // wakes it); the socket, or INVALID_SOCKET once not working.
  SOCKET WaitForSocket(const Working& working);
  // One receive into buffer: the bytes read, 0 for a closed connection, < 0
  // after the receive time-out without data or on an error.
  int Receive(SOCKET s, uint8_t* buffer, int size, const Working& working);
  // Waits up to `milliseconds` or until ShutDown.
  void Pause(int milliseconds, const Working& working);

 private:
  void RetireLocked(SOCKET s);  // mutex_ held
  // Waits until `s` is readable, shut down or the wake-up fires; false after
  // the receive time-out without any.
  bool WaitReadable(SOCKET s);

  const int receiveTimeoutMs_;
  const WorkerActive workerActive_;
  mutable std::mutex mutex_;  // guards socket_, connected_, connecting_ and retired_
  std::condition_variable changed_;
  SOCKET socket_ = INVALID_SOCKET;      // none while INVALID_SOCKET
  bool connected_ = false;
  SOCKET connecting_ = INVALID_SOCKET;  // in a connect on the owner's thread
  std::vector<SOCKET> retired_;         // shut down, closed once nothing uses them
  // Woken after a socket is shut down: Winsock's shutdown does not end a
  // receive another thread is blocked in, so the worker waits in SocketPoll.
  SocketWakeup wakeup_;
  // Woken when the socket in a connect is let go or shut down, for the same reason.
  SocketWakeup connectCancel_;
};

}  // namespace kelcast
