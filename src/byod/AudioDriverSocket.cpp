/*
 * Collects bytes from SetData in a queue and sends them to a local socket in fixed blocks from a
 * thread of its own. The queue, its timing and the start flag share queueLock, while the socket is
 * an atomic that Release can take away during a send. Release ends the work but leaves the thread
 * to be joined and the opened handle to be closed by the destructor, in that order.
 */
#include "byod/AudioDriverSocket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "byod/KelDriverLoopback.h"
#include "frame/KelLog.h"
#include "frame/config/KelConfigStore.h"
#include "platform/net/WinSock.h"

namespace kelcast {

namespace KelAudioDriverSocket {

namespace {
}  // namespace

class AudioDriverSocket::Impl {
 public:
  ~Impl();
  bool ConnectToDriver();
  void SetData(const void* data, int length);
  void Release();
  void RunTask();

  std::atomic<SOCKET> socket{INVALID_SOCKET};
  SOCKET opened = INVALID_SOCKET;  // closed once the sending thread is joined
  bool started = false;            // guarded by queueLock
  std::atomic<bool> running{false};
  std::vector<uint8_t> queue;      // guarded by queueLock
  std::thread thread;
  mutable std::mutex queueLock;
  std::condition_variable changed;  // queue grew, or running was cleared
  // When the queue last held kBlockBytes or fewer; guarded by queueLock.
  std::chrono::steady_clock::time_point lastLow = std::chrono::steady_clock::now();
};

AudioDriverSocket::Impl::~Impl() {
  Release();
  if (thread.joinable()) thread.join();
  if (opened != INVALID_SOCKET) closesocket(opened);
}

bool AudioDriverSocket::Impl::ConnectToDriver() {
  // Once a handle has been opened no second connection is tried: a repeated call reports whether
  // the first is still in use, and after Release it answers false.
  if (opened != INVALID_SOCKET) return socket.load() != INVALID_SOCKET;
  const int port = KelConfigStore::Instance().GetInt(KelConfigKeys::kAudioDriverPort,
                                                     KelConfigKeys::kAudioDriverPortDefault);
  const SOCKET s = KelDriverLoopback::Connect(port, &opened);
  if (s == INVALID_SOCKET) return false;
  socket.store(s);
  KEL_LOG(1) << "connect audio sucess.";
  return true;
}

void AudioDriverSocket::Impl::SetData(const void* data, int length) {
  if (!data || length <= 0) return;
  std::lock_guard<std::mutex> lock(queueLock);
  // Released: nobody would send these bytes any more.
  if (started && !running.load()) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // Taken before the insert, since this is the last moment the queue is known to be low. With 4000
  // bytes waiting and 2000 added, the 25 ms run from here.
  if (queue.size() <= static_cast<size_t>(kBlockBytes)) lastLow = std::chrono::steady_clock::now();
  queue.insert(queue.end(), bytes, bytes + length);
  changed.notify_all();
  if (started) return;
  started = true;
  if (!thread.joinable()) {
    // Set before the thread exists, or RunTask could find it false and end at once. The new thread
    // then waits for queueLock until this call returns.
    running.store(true);
    thread = std::thread([this] { RunTask(); });
    KEL_LOG(1) << "CreateThread";
  }
}

void AudioDriverSocket::Impl::RunTask() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(queueLock);
  while (running.load()) {
    // 6000 bytes send one block and leave 1200, which wait here for more. 14401 bytes send three
    // blocks in a row, because lastLow does not move while more than 4800 remain.
    if (queue.size() <= static_cast<size_t>(kBlockBytes)) {
      // SetData notes the moment the queue grows past one block and wakes us.
      lastLow = Clock::now();
      changed.wait(lock, [this] {
        return !running.load() || queue.size() > static_cast<size_t>(kBlockBytes);
      });
      continue;
    }
    const auto due = lastLow + std::chrono::milliseconds(kPaceMs);
    if (Clock::now() < due) {
      // Only a stop cuts this wait short; new data wakes the thread but does not meet the
      // condition.
      changed.wait_until(lock, due, [this] { return !running.load(); });
      continue;
    }
    std::vector<uint8_t> block(queue.begin(), queue.begin() + kBlockBytes);
    queue.erase(queue.begin(), queue.begin() + kBlockBytes);
    // The lock is not held during the send, so a slow driver does not block SetData.
    lock.unlock();
    const SOCKET s = socket.load();
    // The driver's loss: a failed or short send is not retried.
    if (s != INVALID_SOCKET) SocketSend(s, block.data(), kBlockBytes, 0);
    lock.lock();
  }
  lock.unlock();
  KEL_LOG(1) << "Thread end";
}

void AudioDriverSocket::Impl::Release() {
  {
    std::lock_guard<std::mutex> lock(queueLock);
    // Changed under the lock, so the sending thread cannot miss the wake-up between testing its
    // condition and going to sleep.
    running.store(false);
    queue.clear();
    changed.notify_all();
  }
  // The exchange lets only one call shut the socket down; a repeated Release finds INVALID_SOCKET.
  // The shutdown also gets a blocked send to return.
  const SOCKET s = socket.exchange(INVALID_SOCKET);
  if (s != INVALID_SOCKET) ::shutdown(s, kShutdownBoth);
}

AudioDriverSocket::AudioDriverSocket() : impl_(std::make_unique<Impl>()) {}
AudioDriverSocket::~AudioDriverSocket() = default;
bool AudioDriverSocket::ConnectToDriver() { return impl_->ConnectToDriver(); }
void AudioDriverSocket::SetData(const void* data, int length) { impl_->SetData(data, length); }
void AudioDriverSocket::Release() { impl_->Release(); }
size_t AudioDriverSocket::QueuedBytes() const {
  // A block already taken out for sending is not counted.
  std::lock_guard<std::mutex> lock(impl_->queueLock);
  return impl_->queue.size();
}

}  // namespace KelAudioDriverSocket

}  // namespace kelcast
