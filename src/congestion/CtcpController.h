// Process-wide congestion controller of the video path to the receiver.
//
// TcpConnect opens a TCP connection to the receiver's congestion-control
// port; the receiver sends back, over it, when each video unit arrived
// (CtcpFeedback). SendCtcpData, called by the video pusher for each unit it
// hands to its socket, gives the send times and sizes. CtcpRateEstimator
// turns both into a rate, and the controller proposes it through the bitrate
// callback (at most once per second, within the limits of
// SetCtcpMaxMinBitrate). GetCtcpLog gives the current estimate in one line.
// Feedback that is not well formed is logged and dropped; a stream that is
// out of step closes the connection.
//
// Threads: every operation is thread-safe. One worker thread, started by the
// first TcpConnect and kept for the life of the process, reads the feedback
// and makes the decisions; it waits on a condition while there is no
// connection. The bitrate callback runs on it, without the controller's lock
// held, so the callback may call the controller. StopCtcp and TcpConnect never
// wait for the worker, so they may be called with a lock held that the
// callback takes.
//
// For tests the controller also records what its callers did: of the
// SendCtcpData calls (one per video unit for the life of a cast) only a count,
// the last call and the most recent kDataHistory calls are kept.
// ProposeBitrate plays the controller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "congestion/CtcpRateEstimator.h"
#include "platform/net/WinSock.h"

namespace kelcast {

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
  static constexpr int kTickMs = 100;  // longest time between two decisions

  static CtcpController& GetInstance();

  void SetIsSupportCtcp(bool on);
  bool GetIsSupportCtcp() const;
  void InitCtcp(int port, std::string receiverIp);
  void SetCtcpChangeBitrateCallback(std::function<void(int)> callback);
  // Connects to the receiver's congestion-control port given to InitCtcp
  // (1 s deadline), replacing any earlier connection; false when nothing
  // listens there. What was measured on the old connection is dropped.
  bool TcpConnect();
  // PC-side port of the connection; 0 when none.
  int GetCtcpClientPort() const;
  // Starts deciding at startRate (the encoder's rate at factor 1).
  void StartCtcp(int startRate);
  // The rates it may propose; ignored with a log line unless 0 < lower <= upper.
  void SetCtcpMaxMinBitrate(int upper, int lower);
  // Stops deciding and closes the connection.
  void StopCtcp();
  // "started: 1 ,sent: N ,max: U ,min: L ,rate: R ,recv: X ,delay: Q ,..."
  std::string GetCtcpLog() const;
  void SendCtcpData(uint32_t sequence, int length, uint32_t timeStamp);

  CtcpRateEstimator::Estimate CurrentEstimate() const;
  int BadFeedback() const;  // batches dropped or streams closed as malformed

  // What the callers did, for tests.
  void Reset();  // forget every call and estimate, close the connection, support off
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
  // Caller holds mutex_. A socket the worker is waiting on is shut down (which
  // wakes it) and closed by the worker.
  void CloseConnection();
  void StartWorkerLocked();
  void WorkerLoop();
  // Caller holds mutex_; false when the stream is out of step.
  bool TakeFeedback(const uint8_t* data, size_t size, int64_t nowUs);
  std::string LogTextLocked() const;
  static int64_t NowUs();

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::thread worker_;
  bool quit_ = false;
  SOCKET pollingSocket_ = INVALID_SOCKET;  // the socket the worker waits on
  std::vector<SOCKET> retired_;            // closed by the worker after its wait
  std::vector<uint8_t> pending_;           // feedback bytes not parsed yet
  CtcpRateEstimator estimator_;
  int badFeedback_ = 0;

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

}  // namespace kelcast
