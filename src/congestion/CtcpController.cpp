/*
 * Ties a feedback socket, a rate estimator and a worker thread together under one mutex. Callers
 * put send times and settings into the shared state; the worker polls the socket, feeds the
 * arrivals to the estimator, asks it for a decision after each poll and hands a positive result to
 * the callback. Connecting, polling and the callback run with the mutex released, so the socket is
 * checked or replaced afresh after relocking. InitCtcp has to come before TcpConnect, because the
 * port starts at 0, which is refused.
 */
#include "congestion/CtcpController.h"

#include <chrono>
#include <sstream>

#include "congestion/CtcpFeedback.h"
#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/net/FdSet.h"
#include "platform/net/SocketBuilder.h"

namespace kelcast {

CtcpController& CtcpController::GetInstance() {
  static CtcpController instance;
  return instance;
}

CtcpController::~CtcpController() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    CloseConnection();
    // The thread is moved out so that the join happens without the mutex, which the worker must
    // take again to see quit_.
    worker = std::move(worker_);
  }
  wake_.notify_all();
  if (worker.joinable()) worker.join();
  for (SOCKET s : retired_) closesocket(s);
}

int64_t CtcpController::NowUs() { return MediaClock::NowUs(); }

void CtcpController::CloseConnection() {
  if (socket_ != INVALID_SOCKET) {
    // Closing a socket the worker still polls would free its number for reuse under the worker's
    // select and recv.
    if (socket_ == pollingSocket_) {
      ::shutdown(socket_, kShutdownBoth);
      retired_.push_back(socket_);
    } else {
      closesocket(socket_);
    }
  }
  socket_ = INVALID_SOCKET;
  clientPort_ = 0;
  // Half a batch from the old stream must not be put in front of the next connection's bytes.
  pending_.clear();
}

void CtcpController::StartWorkerLocked() {
  // A started thread stays joinable until it is joined, so later connects reuse the one worker.
  if (worker_.joinable()) return;
  worker_ = std::thread([this] { WorkerLoop(); });
}

void CtcpController::SetIsSupportCtcp(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  support_ = on;
}

bool CtcpController::GetIsSupportCtcp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return support_;
}

void CtcpController::InitCtcp(int port, std::string receiverIp) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = port;
  ip_ = std::move(receiverIp);
}

void CtcpController::SetCtcpChangeBitrateCallback(std::function<void(int)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
}

bool CtcpController::TcpConnect() {
  std::string ip;
  int port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++connects_;
    CloseConnection();
    ip = ip_;
    port = port_;
  }
  // Checked before the cast to 16 bits, where 65536 would turn into port 0. The earlier connection
  // is already closed here, so a failure leaves none.
  if (port <= 0 || port > 65535) return false;
  // Connect outside the lock: it may take up to the deadline.
  SOCKET s = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress(ip, static_cast<uint16_t>(port)),
                                          1000);
  if (s == INVALID_SOCKET) {
    KEL_LOG(2) << "ctcp: cannot connect to " << ip << ":" << port;
    return false;
  }
  if (!SocketBuilder::SetNonBlocking(s, true)) {
    KEL_LOG(3) << "ctcp: set non-block error " << WSAGetLastError();
    closesocket(s);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Another TcpConnect may have installed its socket while the mutex was free; the later one to
    // get here wins.
    CloseConnection();
    socket_ = s;
    clientPort_ = SocketBuilder::LocalPort(s);
    estimator_.ResetMeasurements();
    StartWorkerLocked();
  }
  wake_.notify_all();
  return true;
}

int CtcpController::GetCtcpClientPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clientPort_;
}

void CtcpController::StartCtcp(int startRate) {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = true;
  startRates_.push_back(startRate);
  if (startRate <= 0) {
    KEL_LOG(2) << "ctcp: start rate " << startRate << " ignored";
    return;
  }
  estimator_.Start(startRate, NowUs());
}

void CtcpController::SetCtcpMaxMinBitrate(int upper, int lower) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_.push_back({upper, lower});
  if (!estimator_.SetLimits(upper, lower))
    KEL_LOG(2) << "ctcp: limits " << upper << " / " << lower << " ignored";
}

// Port, address and callback are kept, so a later TcpConnect needs no new InitCtcp.
void CtcpController::StopCtcp() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
  ++stops_;
  estimator_.Stop();
  CloseConnection();
}

// Kept apart from GetCtcpLog because the worker needs the text while it already holds the mutex,
// which is not recursive. The max and min fields appear only after a SetCtcpMaxMinBitrate call.
std::string CtcpController::LogTextLocked() const {
  std::ostringstream text;
  text << "started: " << (started_ ? 1 : 0) << " ,sent: " << dataCount_;
  if (!limits_.empty()) text << " ,max: " << limits_.back().upper << " ,min: " << limits_.back().lower;
  text << " ," << estimator_.LogText();
  return text.str();
}

std::string CtcpController::GetCtcpLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return LogTextLocked();
}

void CtcpController::SendCtcpData(uint32_t sequence, int length, uint32_t timeStamp) {
  // Read before locking, so that waiting for the mutex does not shift the send time.
  const int64_t now = NowUs();
  std::lock_guard<std::mutex> lock(mutex_);
  ++dataCount_;
  // At 1024 entries the oldest makes room: after 1025 calls the first is gone, while dataCount_
  // says 1025.
  if (data_.size() >= kDataHistory) data_.pop_front();
  data_.push_back({sequence, length, timeStamp});
  estimator_.OnSent(sequence, length, now);
}

bool CtcpController::TakeFeedback(const uint8_t* data, size_t size, int64_t nowUs) {
  // TCP keeps no batch boundaries, so a chunk may end inside a batch. With 60 bytes pending and a
  // first batch of 40, the loop takes 40 and leaves 20 for the next chunk to complete.
  pending_.insert(pending_.end(), data, data + size);
  size_t offset = 0;
  std::vector<CtcpFeedback::Entry> entries;
  bool inStep = true;
  while (offset < pending_.size()) {
    size_t consumed = 0;
    const CtcpFeedback::Result r =
        CtcpFeedback::Parse(pending_.data() + offset, pending_.size() - offset, &entries, &consumed);
    if (r == CtcpFeedback::Result::kNeedMore) break;
    if (r == CtcpFeedback::Result::kBroken) {
      inStep = false;
      break;
    }
    offset += consumed;
    if (r == CtcpFeedback::Result::kSkipped) {
      ++badFeedback_;
      // offset has already moved past the batch, so its start is offset - consumed: for 24 bytes
      // starting at 40, offset is 64 and the byte read is at 42.
      KEL_LOG(2) << "ctcp: feedback batch of " << consumed << " bytes dropped (version "
                 << static_cast<int>(pending_[offset - consumed + 2]) << ")";
      continue;
    }
    for (const CtcpFeedback::Entry& e : entries) estimator_.OnArrival(e.sequence, e.arrivalUs, nowUs);
  }
  // Erased once, after the loop, because offset counts from the front of pending_. After a broken
  // batch the rest stays until the caller closes the connection, which clears it.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  return inStep;
}

void CtcpController::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (socket_ == INVALID_SOCKET) {
      // The predicate covers a socket installed or a quit set before the wait began; the loop then
      // tests quit_ again.
      wake_.wait(lock, [this] { return quit_ || socket_ != INVALID_SOCKET; });
      continue;
    }
    const SOCKET s = socket_;
    // Published before the mutex is released, so that CloseConnection knows this socket is in use
    // and retires it instead of closing it.
    pollingSocket_ = s;
    lock.unlock();
    FdSet fds;
    fds.SetRead(s);
    // The time-out lets the loop reach Decide about every 100 ms even when no feedback comes in.
    const bool readable = fds.SelectMilliSeconds(kTickMs) > 0;
    uint8_t chunk[4096];
    ssize_t n = -1;
    int error = 0;
    if (readable) {
      n = ::recv(s, reinterpret_cast<char*>(chunk), sizeof chunk, 0);
      if (n < 0) error = WSAGetLastError();
    }
    lock.lock();
    pollingSocket_ = INVALID_SOCKET;
    // The wait and the recv are over, so no retired socket is in use any more and their numbers
    // may be given back.
    for (SOCKET r : retired_) closesocket(r);
    retired_.clear();
    // The connection may have been closed or replaced during the wait; bytes read from the old one
    // are then ignored. The numbers cannot be equal by reuse, since s was not closed meanwhile.
    if (s == socket_ && readable) {
      if (n == 0) {
        KEL_LOG(2) << "ctcp: the receiver closed the feedback connection";
        CloseConnection();
      } else if (n < 0 && error != WSAEWOULDBLOCK && error != WSAEINTR) {
        KEL_LOG(2) << "ctcp: feedback connection error " << error;
        CloseConnection();
      } else if (n > 0 && !TakeFeedback(chunk, static_cast<size_t>(n), NowUs())) {
        ++badFeedback_;
        KEL_LOG(3) << "ctcp: feedback out of step, closing the connection";
        CloseConnection();
      }
    }
    const int proposal = estimator_.Decide(NowUs());
    if (proposal <= 0) continue;
    // Callback and log text are copied under the mutex, since both are used after it is released.
    std::function<void(int)> callback = callback_;
    const std::string text = LogTextLocked();
    lock.unlock();
    KEL_LOG(1) << "ctcp: bitrate " << proposal << " proposed; " << text;
    if (callback) callback(proposal);
    lock.lock();
  }
}

CtcpRateEstimator::Estimate CtcpController::CurrentEstimate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return estimator_.Current();
}

int CtcpController::BadFeedback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badFeedback_;
}

// The worker thread survives a reset: with its socket gone it goes back to waiting for the next
// TcpConnect.
void CtcpController::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseConnection();
  support_ = false;
  port_ = 0;
  ip_.clear();
  callback_ = nullptr;
  started_ = false;
  startRates_.clear();
  limits_.clear();
  data_.clear();
  dataCount_ = 0;
  stops_ = 0;
  connects_ = 0;
  badFeedback_ = 0;
  estimator_ = CtcpRateEstimator();
}

int CtcpController::InitPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

std::string CtcpController::InitIp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ip_;
}

std::vector<int> CtcpController::StartRates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return startRates_;
}

std::vector<CtcpController::Limits> CtcpController::LimitCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limits_;
}

std::vector<CtcpController::DataCall> CtcpController::DataCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<DataCall>(data_.begin(), data_.end());
}

uint64_t CtcpController::DataCallCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dataCount_;
}

bool CtcpController::LastDataCall(DataCall* call) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // back() on an empty deque is undefined, so the caller's struct stays untouched instead.
  if (data_.empty()) return false;
  *call = data_.back();
  return true;
}

int CtcpController::StopCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stops_;
}

int CtcpController::ConnectCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connects_;
}

bool CtcpController::Started() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

void CtcpController::ProposeBitrate(int rate) {
  // Called from a copy with the mutex released; a callback that calls the controller would
  // otherwise deadlock.
  std::function<void(int)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
  }
  if (callback) callback(rate);
}

}  // namespace kelcast
