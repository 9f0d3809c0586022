// Process-wide congestion controller of the congestion-controlled TCP library,
// as a stand-in: it keeps the state the library's callers rely on and records
// the calls, so stages and services can be checked against it. SendCtcpData
// comes once per video unit for the life of a cast, so of those only a count,
// the last call and the most recent kDataHistory calls are kept. It measures
// nothing itself; a test plays the controller's thread with ProposeBitrate.
//
// All operations are thread-safe. The bitrate callback is called without the
// controller's lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/WinSock.h"

class CtcpController {
 public:
  struct DataCall {
    uint32_t sequence;
    int length;
    uint32_t timeStamp;
  };
  struct Limits {
    int upper;
    int lower;
  };

  static constexpr size_t kDataHistory = 1024;

  static CtcpController& GetInstance();

  void SetIsSupportCtcp(bool on);
  bool GetIsSupportCtcp() const;
  void InitCtcp(int port, std::string receiverIp);
  void SetCtcpChangeBitrateCallback(std::function<void(int)> callback);
  // Connects to the receiver's congestion-control port given to InitCtcp
  // (1 s deadline); false when nothing listens there.
  bool TcpConnect();
  // PC-side port of the connection; 0 when none.
  int GetCtcpClientPort() const;
  void StartCtcp(int startRate);
  void SetCtcpMaxMinBitrate(int upper, int lower);
  void StopCtcp();
  std::string GetCtcpLog() const;
  void SendCtcpData(uint32_t sequence, int length, uint32_t timeStamp);

  // What the callers did, for tests.
  void Reset();  // forget every call, close the connection, support off
  int InitPort() const;
  std::string InitIp() const;
  std::vector<int> StartRates() const;
  std::vector<Limits> LimitCalls() const;
  std::vector<DataCall> DataCalls() const;  // the last kDataHistory, oldest first
  uint64_t DataCallCount() const;           // every call since the last Reset
  // The last SendCtcpData call; false when there was none since Reset.
  bool LastDataCall(DataCall* call) const;
  int StopCount() const;
  int ConnectCount() const;
  bool Started() const;
  // Calls the registered bitrate callback, as the controller's thread would.
  void ProposeBitrate(int rate);

 private:
  CtcpController() = default;
  ~CtcpController();
  void CloseConnection();  // caller holds mutex_

  mutable std::mutex mutex_;  // guards everything below
  bool support_ = false;
  int port_ = 0;
  std::string ip_;
  std::function<void(int)> callback_;
  SOCKET socket_ = INVALID_SOCKET;
  int clientPort_ = 0;
  bool started_ = false;
  std::vector<int> startRates_;
  std::vector<Limits> limits_;
  std::deque<DataCall> data_;  // at most kDataHistory
  uint64_t dataCount_ = 0;
  int stops_ = 0;
  int connects_ = 0;
};
