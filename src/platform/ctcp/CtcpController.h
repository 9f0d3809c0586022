// Process-wide congestion controller of the congestion-controlled TCP library,
// as a stand-in: it keeps the state the library's callers rely on and records
// every call, so stages and services can be checked against it. It measures
// nothing itself; a test plays the controller's thread with ProposeBitrate.
//
// All operations are thread-safe. The bitrate callback is called without the
// controller's lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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
  std::vector<DataCall> DataCalls() const;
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
  int socket_ = -1;
  int clientPort_ = 0;
  bool started_ = false;
  std::vector<int> startRates_;
  std::vector<Limits> limits_;
  std::vector<DataCall> data_;
  int stops_ = 0;
  int connects_ = 0;
};
