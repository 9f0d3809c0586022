/*
 * Records callbacks under a lock and then wakes the waiters, so a test thread can block on calls
 * that arrive on other threads.
 */
#include "transfer/HostRecorder.h"

#include <chrono>

namespace kelcast {

HostRecorder::HostRecorder() {
  SetObserver([this](int slot, const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.emplace_back(slot, text);
    }
    changed_.notify_all();
    // The hook runs after the mutex is released, so it may call Count or Texts, which lock the
    // same non-recursive mutex. The call that triggers it is already recorded and counted.
    if (hook) hook(slot, text);
  });
}

bool HostRecorder::WaitFor(const std::string& text, int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    int seen = 0;
    for (const auto& call : calls_) seen += call.second == text ? 1 : 0;
    return seen >= count;
  });
}

int HostRecorder::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int seen = 0;
  for (const auto& call : calls_) seen += call.second == text ? 1 : 0;
  return seen;
}

std::vector<std::string> HostRecorder::Texts(int slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& call : calls_) {
    if (call.first == slot) texts.push_back(call.second);
  }
  return texts;
}

}  // namespace kelcast
