// What every HTTP transfer of one executor shares: the host and the session
// it reports to, the abort flag, the stop of the executor, its transfer
// threads and the observer of finished files.
//
// Threads: Register, Abort and ClearAbort come from the host's and the
// session's threads; the rest is read on the transfer threads as well. Stop
// (the executor's destructor) sets the stop flag, wakes every Pause and
// joins the threads; it must not run on one of them, that is, not from
// inside a host callback. After Stop, Host returns null and Report tells
// nobody, so a transfer ending late makes no further host call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kelcast/IKelMediaStreamPlayClient.h"
#include "transfer/TransferReport.h"

namespace kelcast {

class KelMediaPlaySession;

class TransferContext {
 public:
  TransferContext() = default;
  ~TransferContext() { Stop(); }
  TransferContext(const TransferContext&) = delete;
  TransferContext& operator=(const TransferContext&) = delete;

  void Register(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session);
  // The host, unless the executor is being destroyed (then nobody is told).
  IKelMediaStreamPlayClient* Host() const;
  KelMediaPlaySession* Session() const { return session_.load(); }
  // The PC's identifier as the session knows it; empty without a session.
  std::string Identifier() const;

  // Set before the first transfer.
  void SetReportObserver(std::function<void(const TransferReport&)> observer) {
    reportObserver_ = std::move(observer);
  }
  void Report(const TransferReport& report) const;

  // A running transfer stops at its next progress report once aborted.
  void Abort() { abort_.store(1); }
  void ClearAbort() { abort_.store(0); }
  bool Aborted() const { return abort_.load() != 0; }

  // Runs `work` on a thread of the executor's (finished ones are joined
  // first); nothing runs once Stop has begun.
  void StartWorker(std::function<void()> work);
  // Waits up to `milliseconds` (or `deadline`); false when stopping.
  bool Pause(int milliseconds);
  bool PauseUntil(std::chrono::steady_clock::time_point deadline);
  bool Stopping() const { return stopping_.load(); }
  // Once is enough; a second call finds nothing left to join.
  void Stop();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::atomic<IKelMediaStreamPlayClient*> client_{nullptr};
  std::atomic<KelMediaPlaySession*> session_{nullptr};
  std::atomic<int> abort_{0};          // 1 aborts the running transfers
  std::atomic<bool> stopping_{false};  // set once, by Stop
  std::function<void(const TransferReport&)> reportObserver_;  // written before transfers start

  std::mutex workersMutex_;  // guards workers_
  std::list<Worker> workers_;
  std::mutex pauseMutex_;  // with pauseWake_, wakes Pause when stopping_ is set
  std::condition_variable pauseWake_;
};

}  // namespace kelcast
