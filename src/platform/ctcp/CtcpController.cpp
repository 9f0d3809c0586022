/*
 * A single shared object stores the connection settings, opens one TCP socket with them and logs
 * the calls made to it. InitCtcp has to come before TcpConnect, which reads the port and address
 * it stored. The start, limit and data calls only add to the records and need no connection. One
 * mutex covers all state, but it is released for the two steps that may run long or call back in:
 * connecting and the bitrate callback.
 */
#include "platform/ctcp/CtcpController.h"

#include <sstream>

#include "platform/net/SocketBuilder.h"

CtcpController& CtcpController::GetInstance() {
  static CtcpController instance;
  return instance;
}

CtcpController::~CtcpController() { CloseConnection(); }

// Takes no lock itself, since its callers already hold the mutex and std::mutex cannot be locked
// twice by one thread. Repeated calls do nothing more, as the handle is reset to INVALID_SOCKET.
void CtcpController::CloseConnection() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  clientPort_ = 0;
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
    // Every attempt counts, even one refused below for its port, and the previous connection is
    // gone whether or not the new one succeeds.
    ++connects_;
    CloseConnection();
    ip = ip_;
    port = port_;
  }
  if (port <= 0 || port > 65535) return false;
  // Connect outside the lock: it may take up to the deadline.
  SOCKET s = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress(ip, static_cast<uint16_t>(port)),
                                          1000);
  if (s == INVALID_SOCKET) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have connected while the lock was released; its socket is closed here, so
  // the handle is not lost when overwritten.
  CloseConnection();
  socket_ = s;
  clientPort_ = SocketBuilder::LocalPort(s);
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
}

void CtcpController::SetCtcpMaxMinBitrate(int upper, int lower) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_.push_back({upper, lower});
}

// Closes the connection but keeps the settings, the callback and the recorded calls; Reset clears
// those.
void CtcpController::StopCtcp() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
  ++stops_;
  CloseConnection();
}

std::string CtcpController::GetCtcpLog() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream text;
  text << "started: " << (started_ ? 1 : 0) << " ,sent: " << dataCount_;
  // Only the latest limits are shown, and the part is left out until some have been set.
  if (!limits_.empty()) text << " ,max: " << limits_.back().upper << " ,min: " << limits_.back().lower;
  return text.str();
}

void CtcpController::SendCtcpData(uint32_t sequence, int length, uint32_t timeStamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++dataCount_;
  // Dropping the oldest entry first keeps the history at kDataHistory: after 1025 calls it holds
  // calls 2 to 1025, while dataCount_ says 1025.
  if (data_.size() >= kDataHistory) data_.pop_front();
  data_.push_back({sequence, length, timeStamp});
}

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

// When it returns false, `*call` is left as it was.
bool CtcpController::LastDataCall(DataCall* call) const {
  std::lock_guard<std::mutex> lock(mutex_);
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

// Works on a copy of the callback, so the callback may call back into this object without
// deadlock, and replacing it meanwhile does not disturb the running call. Nothing happens when
// none is set.
void CtcpController::ProposeBitrate(int rate) {
  std::function<void(int)> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
  }
  if (callback) callback(rate);
}
