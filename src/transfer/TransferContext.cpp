/*
 * Holds the state that the transfers of one executor share and runs their work on threads it owns.
 * Work can wait in Pause, which a stop cuts short. Stop sets the flag, wakes the waiters, takes
 * the worker list and only then joins, so no worker is added once the list has been taken.
 */
#include "transfer/TransferContext.h"

#include "frame/KelLog.h"
#include "kelcast/IKelMediaPlaySession.h"

namespace kelcast {

void TransferContext::Register(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session) {
  client_.store(client);
  session_.store(session);
}

IKelMediaStreamPlayClient* TransferContext::Host() const {
  return Stopping() ? nullptr : client_.load();
}

std::string TransferContext::Identifier() const {
  KelMediaPlaySession* session = session_.load();
  return session == nullptr ? std::string() : session->GetPcIdentifier();
}

void TransferContext::Report(const TransferReport& report) const {
  if (reportObserver_ && !Stopping()) reportObserver_(report);
}

void TransferContext::StartWorker(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(workersMutex_);
  if (Stopping()) return;  // Stop has taken the list already
  for (auto it = workers_.begin(); it != workers_.end();) {
    // The flag is set as the last step of the thread's function, so this join has next to nothing
    // to wait for.
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::thread([work = std::move(work), done] {
                              work();
                              done->store(true);
                            }),
                            done});
}

bool TransferContext::Pause(int milliseconds) {
  return PauseUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

bool TransferContext::PauseUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  // The predicate absorbs spurious wakes and ends the wait at once when the stop came first.
  pauseWake_.wait_until(lock, deadline, [this] { return Stopping(); });
  return !Stopping();
}

void TransferContext::Stop() {
  {
    // Setting the flag under pauseMutex_ closes the gap between a waiter's check of Stopping and
    // its sleep. Without the lock the notify could fall into that gap, and the waiter would sleep
    // on to its deadline.
    std::lock_guard<std::mutex> lock(pauseMutex_);
    stopping_.store(true);
  }
  pauseWake_.notify_all();
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    // The threads are joined outside workersMutex_. A worker that calls StartWorker meanwhile can
    // then take the lock, see the stop and return, where it would otherwise deadlock with the
    // join.
    workers.swap(workers_);
  }
  for (Worker& worker : workers) {
    if (!worker.thread.joinable()) continue;
    if (worker.thread.get_id() == std::this_thread::get_id()) {
      // Destroyed from inside a host callback: joining itself would throw.
      KEL_LOG(3) << "executor destroyed on its own transfer thread";
      worker.thread.detach();
      continue;
    }
    worker.thread.join();
  }
}

}  // namespace kelcast
