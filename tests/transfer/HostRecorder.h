// A host for the transfer tests that records every callback as its text.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/KelHostClient.h"

namespace kelcast {

// Records every host callback as its text ("OnUploadStatus(3)"); a test may
// act on a call through `hook`, set before the transfer starts.
class HostRecorder : public KelHostClient {
 public:
  HostRecorder();
  std::function<void(int slot, const std::string& text)> hook;

  // Waits until `text` was called `count` times.
  bool WaitFor(const std::string& text, int count = 1, int timeoutMs = 20000);
  int Count(const std::string& text) const;
  std::vector<std::string> Texts(int slot) const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int, std::string>> calls_;  // guarded by mutex_
};

}  // namespace kelcast
