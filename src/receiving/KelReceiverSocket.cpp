/*
 * Lets one thread replace a connection while another reads from it. Under mutex_, a socket number
 * sits in connecting_ during its connect, in socket_ while installed, and in retired_ when let go
 * but perhaps still in use. The connect and the receive themselves run without the lock, so they
 * are ended by a shutdown plus a wake-up: connectCancel_ for the connect, wakeup_ for the receive,
 * while changed_ serves the condition waits.
 */
#include "receiving/KelReceiverSocket.h"

#include <chrono>

#include "platform/net/SocketBuilder.h"

namespace kelcast {

KelReceiverSocket::KelReceiverSocket(int receiveTimeoutMs, WorkerActive workerActive)
    : receiveTimeoutMs_(receiveTimeoutMs), workerActive_(std::move(workerActive)) {}

KelReceiverSocket::~KelReceiverSocket() { Close(); }

int KelReceiverSocket::Connect(const sockaddr_in& address, int timeoutMs, bool keepOnFailure,
                               SOCKET* socket) {
  const SOCKET s = SocketBuilder::CreateTcp(false);
  // Reported before connecting, so the caller can tell a socket that was never made from a failed
  // connect.
  if (socket) *socket = s;
  if (s == INVALID_SOCKET) return WSAGetLastError();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ != INVALID_SOCKET) RetireLocked(socket_);
    // A socket kept on failure is the worker's at once (its receives then
    // fail); otherwise the worker sees it only once connected.
    socket_ = keepOnFailure ? s : INVALID_SOCKET;
    connected_ = false;
    connecting_ = s;
    // Discards a wake left by an earlier connect, which would cancel this one. Wakes are sent
    // under mutex_, so one meant for this connect comes after the drain.
    connectCancel_.Drain();
  }
  changed_.notify_all();
  const int error = SocketBuilder::ConnectWithin(s, address, timeoutMs, &connectCancel_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connecting_ = INVALID_SOCKET;
    // A kept socket let go meanwhile waits in retired_ for Close.
    if (keepOnFailure) return error;
    // This socket was never installed, so Retire and Close cannot reach it and it must be closed
    // here.
    if (error != 0) {
      closesocket(s);
      return error;
    }
    socket_ = s;
  }
  changed_.notify_all();
  return 0;
}

void KelReceiverSocket::MarkConnected(SOCKET s) {
  SetSocketTimeoutMs(s, SO_RCVTIMEO, static_cast<uint32_t>(receiveTimeoutMs_));
  std::lock_guard<std::mutex> lock(mutex_);
  // The socket may have been retired since Connect returned; it must not mark its successor
  // connected.
  if (socket_ == s) connected_ = true;
}

bool KelReceiverSocket::Retire() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ == INVALID_SOCKET) return false;
  RetireLocked(socket_);
  socket_ = INVALID_SOCKET;
  connected_ = false;
  return true;
}

void KelReceiverSocket::RetireLocked(SOCKET s) {
  ::shutdown(s, kShutdownBoth);
  wakeup_.Wake();
  // A thread inside recv or connect on this number must not see it handed to
  // another file.
  if (s == connecting_) connectCancel_.Wake();
  // The predicate runs with mutex_ held, so it must not call back into this object.
  if (s == connecting_ || (workerActive_ && workerActive_())) {
    retired_.push_back(s);
  } else {
    closesocket(s);
  }
}

void KelReceiverSocket::ShutDown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ != INVALID_SOCKET) ::shutdown(socket_, kShutdownBoth);
    if (connecting_ != INVALID_SOCKET) {
      if (connecting_ != socket_) ::shutdown(connecting_, kShutdownBoth);
      connectCancel_.Wake();
    }
  }
  wakeup_.Wake();
  // The waiters test working() again, so the flag must be false before this call. Having taken
  // mutex_ above ensures that a waiter which still saw it true is already waiting and gets this
  // notification.
  changed_.notify_all();
}

void KelReceiverSocket::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ != INVALID_SOCKET && socket_ != connecting_) closesocket(socket_);
  if (socket_ != connecting_) socket_ = INVALID_SOCKET;
  connected_ = false;
  // Numbers still in a connect are carried over to a later Close.
  std::vector<SOCKET> keep;
  for (SOCKET s : retired_) {
    if (s == connecting_) {
      keep.push_back(s);
    } else {
      closesocket(s);
    }
  }
  retired_.swap(keep);
}

bool KelReceiverSocket::IsConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socket_ != INVALID_SOCKET && connected_;
}

SOCKET KelReceiverSocket::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socket_;
}

SOCKET KelReceiverSocket::WaitForSocket(const Working& working) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return socket_ != INVALID_SOCKET || !working(); });
  return working() ? socket_ : INVALID_SOCKET;
}

bool KelReceiverSocket::WaitReadable(SOCKET s) {
  pollfd fds[2] = {{s, POLLIN, 0}, {wakeup_.Socket(), POLLIN, 0}};
  // A poll error also returns true and leaves recv to report it. Without draining, one wake would
  // end every later poll at once.
  const size_t count = wakeup_.Valid() ? 2 : 1;
  // A time-out is a failed receive, as the socket's own receive time-out is.
  if (SocketPoll(fds, count, receiveTimeoutMs_) == 0) return false;
  // Woken or readable: a shut-down socket's receive ends at once.
  if (count == 2 && (fds[1].revents & POLLIN) != 0) wakeup_.Drain();
  return true;
}

int KelReceiverSocket::Receive(SOCKET s, uint8_t* buffer, int size, const Working& working) {
  if (!WaitReadable(s)) return -1;
  int n = -1;
  do {
    n = static_cast<int>(::recv(s, reinterpret_cast<char*>(buffer), size, 0));
  } while (n < 0 && WSAGetLastError() == WSAEINTR && working());
  return n;
}

void KelReceiverSocket::Pause(int milliseconds, const Working& working) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Unlike WaitForSocket, a newly installed socket does not end this wait.
  changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !working(); });
}

}  // namespace kelcast
