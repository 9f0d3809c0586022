#include "frame/Thread.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "frame/KelLog.h"

namespace kelcast {

Thread::Thread() = default;

Thread::~Thread() {
  StopWorking();
  std::thread last;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    last = std::move(thread_);
  }
  if (!last.joinable()) return;
  if (last.get_id() == std::this_thread::get_id()) {
    // Destroyed from its own thread (a stage deleting itself): nothing else
    // can join it.
    last.detach();
  } else {
    last.join();
  }
}

bool Thread::Start() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (running_.load()) return false;
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) return false;
    thread_.join();
  }
  working_.store(true);
  running_.store(true);
  try {
    thread_ = std::thread([this] {
      threadId_.store(std::this_thread::get_id());
      WorkingFunc();
      // Last touch of the object on this thread: a Stop waiting below may
      // let the owner destroy it as soon as the lock is released.
      std::lock_guard<std::mutex> done(doneMutex_);
      running_.store(false);
      doneCv_.notify_all();
    });
  } catch (const std::system_error& e) {
    working_.store(false);
    running_.store(false);
    KEL_LOG(3) << "cannot start a thread: " << e.what();
    return false;
  }
  return true;
}

void Thread::Stop() {
  StopWorking();
  StopBlocking();
  JoinFinished();
}

void Thread::JoinFinished() {
  // Join outside the lock: the worker may itself call GetHandle or Start.
  std::thread finished;
  {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return;
    finished = std::move(thread_);
  }
  if (finished.joinable()) {
    finished.join();
    return;
  }
  // Another Stop took the thread object and is joining it: this caller must
  // not return (and let its owner tear the object down) before the loop ended.
  if (IsCurrentThread()) return;
  std::unique_lock<std::mutex> done(doneMutex_);
  doneCv_.wait(done, [this] { return !running_.load(); });
}

ThreadHandle Thread::GetHandle() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (!thread_.joinable()) return 0;
  return static_cast<ThreadHandle>(thread_.native_handle());
}

bool Thread::IsCurrentThread() const {
  return running_.load() && threadId_.load() == std::this_thread::get_id();
}

void Thread::Sleep(int milliseconds) {
  if (milliseconds <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Thread::StopWorking() {
  working_.store(false);
  // Taking the mutex orders the store before a sleeper's check of the flag:
  // it either sees the flag cleared or is already waiting for this notify.
  std::lock_guard<std::mutex> lock(sleepMutex_);
  sleepCv_.notify_all();
}

bool Thread::SleepWhileWorking(int milliseconds) {
  std::unique_lock<std::mutex> lock(sleepMutex_);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  return !sleepCv_.wait_until(lock, deadline, [this] { return !working_.load(); });
}

}  // namespace kelcast
