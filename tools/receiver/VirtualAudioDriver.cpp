/*
 * Accepts loopback connections one after another on a worker thread and keeps every byte received,
 * with the time and running total of each receive. Listen starts the worker; from then on Serve
 * alone writes the records, under mutex_, and signals changed_, on which the Wait methods sleep.
 * The getters hand out copies, so a caller can examine them while more data arrives. Records are
 * not cleared between connections.
 */
#include "tools/receiver/VirtualAudioDriver.h"

#include "platform/net/SocketBuilder.h"

namespace kelcast {

VirtualAudioDriver::VirtualAudioDriver() = default;
VirtualAudioDriver::~VirtualAudioDriver() { Shutdown(); }

bool VirtualAudioDriver::Listen(uint16_t port) {
  listener_ = SocketBuilder::Listen("127.0.0.1", port, &port_);
  if (listener_ == INVALID_SOCKET) return false;
  worker_ = std::thread([this] { Serve(); });
  return true;
}

void VirtualAudioDriver::Shutdown() {
  stopping_.store(true);
  {
    // The receive in Serve has no time limit, so shutting the client socket down is what wakes it
    // for the join. The listener is closed only after the join, when the worker can no longer be
    // using it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_ != INVALID_SOCKET) ::shutdown(listener_, kShutdownBoth);
    if (client_ != INVALID_SOCKET) ::shutdown(client_, kShutdownBoth);
  }
  if (worker_.joinable()) worker_.join();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

void VirtualAudioDriver::Serve() {
  std::vector<uint8_t> chunk(65536);
  while (!stopping_.load()) {
    const SOCKET c = SocketBuilder::AcceptWithin(listener_, 200);
    // No connection came in this round; the bounded wait lets the loop look at stopping_ again.
    if (c == INVALID_SOCKET) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      client_ = c;
      ++connections_;
    }
    changed_.notify_all();
    for (;;) {
      const int n = static_cast<int>(SocketReceive(c, chunk.data(), chunk.size(), 0));
      if (n < 0 && WSAGetLastError() == WSAEINTR) continue;
      if (n <= 0) break;
      const auto now = std::chrono::steady_clock::now();
      std::lock_guard<std::mutex> lock(mutex_);
      bytes_.insert(bytes_.end(), chunk.begin(), chunk.begin() + n);
      // The total is taken after the insert: receives of 100 and then 50 bytes record totals of
      // 100 and 150, so a chunk starts in bytes_ at total - bytes.
      arrivals_.push_back({now, static_cast<size_t>(n), bytes_.size()});
      changed_.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared and closed under one lock, so Shutdown never calls shutdown on a handle that is
      // already closed.
      client_ = INVALID_SOCKET;
      closesocket(c);
    }
    changed_.notify_all();
  }
}

int VirtualAudioDriver::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}
bool VirtualAudioDriver::Connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_ != INVALID_SOCKET;
}
std::vector<uint8_t> VirtualAudioDriver::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}
std::vector<VirtualAudioDriver::Arrival> VirtualAudioDriver::Arrivals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return arrivals_;
}
bool VirtualAudioDriver::WaitForBytes(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return bytes_.size() >= count; });
}
bool VirtualAudioDriver::WaitForConnections(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return connections_ >= count; });
}
bool VirtualAudioDriver::WaitForClosed(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count tells a closed connection from one that was never made, as client_ is invalid in
  // both cases.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return connections_ > 0 && client_ == INVALID_SOCKET; });
}

}  // namespace kelcast
