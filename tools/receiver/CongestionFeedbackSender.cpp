/*
 * Queues arrival records from any thread and has one worker thread write them, encoded in timed
 * batches, to a single connected client. OnArrivalAt appends to the queue, and the worker's Flush
 * drains it under the same mutex_ that covers the client socket and the counters. WorkingFunc
 * accepts clients, flushes when a batch is due, and between batches watches the socket for the
 * client's close. Listen must have opened the listener before the worker starts, because the
 * worker uses it without a lock.
 */
#include "tools/receiver/CongestionFeedbackSender.h"

#include <algorithm>
#include <chrono>

#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/net/FdSet.h"
#include "platform/net/SocketBuilder.h"

namespace kelcast {

CongestionFeedbackSender::~CongestionFeedbackSender() { Shutdown(); }

int64_t CongestionFeedbackSender::NowUs() { return MediaClock::NowUs(); }

bool CongestionFeedbackSender::Listen(uint16_t port) {
  listener_ = SocketBuilder::Listen("127.0.0.1", port, &port_);
  if (listener_ == INVALID_SOCKET) {
    KEL_LOG(3) << "cannot listen on congestion-control port " << port;
    return false;
  }
  KEL_LOG(1) << "congestion feedback listening on 127.0.0.1:" << port_;
  return Start();
}

// Stop comes first because the worker accepts on listener_ without a lock. Resetting both sockets
// to INVALID_SOCKET keeps a second call, such as the destructor's after an explicit one, from
// closing them twice.
void CongestionFeedbackSender::Shutdown() {
  Stop();  // the worker waits in short steps and sees the flag
  CloseClient();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

void CongestionFeedbackSender::CloseClient() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_ != INVALID_SOCKET) closesocket(client_);
  client_ = INVALID_SOCKET;
  // Records meant for the old connection are dropped, so the next client gets only arrivals from
  // its own time.
  pending_.clear();
}

void CongestionFeedbackSender::OnArrival(uint32_t sequence) { OnArrivalAt(sequence, NowUs()); }

void CongestionFeedbackSender::OnArrivalAt(uint32_t sequence, int64_t arrivalUs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_ == INVALID_SOCKET) return;
  if (pending_.size() >= kMaxPending) pending_.pop_front();
  pending_.push_back({sequence, arrivalUs});
}

bool CongestionFeedbackSender::SendAllLocked(const uint8_t* data, size_t size) {
  size_t done = 0;
  // A send may take fewer bytes than it was given: if 600 of 1000 go out, the next pass sends 400
  // from offset 600. A false result can leave part of the data already written.
  while (done < size) {
    const int n = SocketSend(client_, data + done, static_cast<int>(size - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool CongestionFeedbackSender::SendRaw(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  return client_ != INVALID_SOCKET && SendAllLocked(bytes.data(), bytes.size());
}

void CongestionFeedbackSender::Flush() {
  // The lock is held across the sends, so bytes from SendRaw cannot land in the middle of a batch.
  std::lock_guard<std::mutex> lock(mutex_);
  while (!pending_.empty() && client_ != INVALID_SOCKET) {
    const size_t count = std::min(pending_.size(), CtcpFeedback::kMaxEntries);
    std::vector<CtcpFeedback::Entry> batch(pending_.begin(),
                                           pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    const std::vector<uint8_t> bytes = CtcpFeedback::Encode(batch);
    if (!SendAllLocked(bytes.data(), bytes.size())) {
      KEL_LOG(2) << "congestion feedback: send failed, closing the connection";
      // A failed send may have cut a batch short, and a new batch after the fragment would be
      // unreadable, so the connection ends here. CloseClient cannot be used because it locks
      // mutex_, which this thread already holds.
      closesocket(client_);
      client_ = INVALID_SOCKET;
      pending_.clear();
      return;
    }
    ++batchesSent_;
    entriesSent_ += count;
  }
}

void CongestionFeedbackSender::WorkingFunc() {
  auto nextBatch = std::chrono::steady_clock::now();
  while (Working()) {
    SOCKET client;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The copy decides how long the accept below waits: 50 ms with no client, which paces the
      // idle loop, or not at all with one, where the select further down does the waiting.
      client = client_;
    }
    // A waiting connection replaces the current one (the controller reconnects).
    SOCKET incoming = SocketBuilder::AcceptWithin(listener_, client == INVALID_SOCKET ? 50 : 0);
    if (incoming != INVALID_SOCKET) {
      // A controller that stops reading must not hold the thread in a send.
      SetSocketTimeoutMs(incoming, SO_SNDTIMEO, 1000);
      // CloseClient takes mutex_ itself, so it has to run before the lock on the next line.
      CloseClient();
      std::lock_guard<std::mutex> lock(mutex_);
      client_ = client = incoming;
      ++connections_;
      changed_.notify_all();
    }
    if (client == INVALID_SOCKET) continue;

    const auto now = std::chrono::steady_clock::now();
    if (now >= nextBatch) {
      Flush();
      // Counting from now and not from the missed deadline means a late pass is not followed by a
      // burst of catch-up batches.
      nextBatch = now + std::chrono::milliseconds(kBatchMs);
    }
    // Right after a flush this is the full 50. With 20.6 ms left it is 20, and a remainder under 1
    // ms becomes 0, which the select raises to 1 so that the loop does not spin.
    const int waitMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(nextBatch - now).count());
    FdSet fds;
    fds.SetRead(client);
    if (fds.SelectMilliSeconds(static_cast<unsigned long>(waitMs > 0 ? waitMs : 1)) <= 0) continue;
    uint8_t scratch[512];
    // Reading is how the worker learns of a close: 0 is an orderly end, and an error other than an
    // interruption or would-block is handled the same way.
    const ssize_t n = SocketReceive(client, scratch, sizeof scratch, 0);
    if (n > 0) continue;  // the controller has nothing to say; ignore it
    if (n < 0 && (WSAGetLastError() == WSAEINTR || WSAGetLastError() == WSAEWOULDBLOCK)) continue;
    KEL_LOG(1) << "congestion feedback: the controller closed its connection";
    CloseClient();
  }
}

int CongestionFeedbackSender::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

uint64_t CongestionFeedbackSender::EntriesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entriesSent_;
}

uint64_t CongestionFeedbackSender::BatchesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return batchesSent_;
}

bool CongestionFeedbackSender::WaitForConnections(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // connections_ counts every connection accepted so far, not the open ones, so a count already
  // reached returns true at once even if that client has gone.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return connections_ >= count; });
}

}  // namespace kelcast
