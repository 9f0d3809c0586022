// A host client for any service's or stage's test: records the host
// callbacks in order as text ("OnStartFailed(1)", "OnStreamReady") and the
// pictures it is handed, and lets the test wait for them with a deadline.
//
// An event is matched by its whole text or by its name alone: "OnStartFailed"
// matches every "OnStartFailed(...)", "OnStartFailed(1)" only that one. A
// callback the test set an EXPECT_CALL on is the test's, and is not recorded.
// Every member is safe from any thread.
#pragma once

#include <gmock/gmock.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kelcast/message/SdkByod.h"
#include "support/MockPlayClient.h"

namespace kelcast {

class RecordingHostClient : public testing::NiceMock<MockPlayClient> {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    int number = -1;         // what the reader read back, -1 unreadable
    double difference = -1;  // the reader's measure of how far it is from exact
  };
  // Reads a picture handed to OnRenderFrame or OnByodPreviewFrame, inside the callback.
  using PictureReader = std::function<Picture(int width, int height, unsigned char** planes, int* strides)>;

  // Without a reader a picture records only its size.
  explicit RecordingHostClient(PictureReader reader = nullptr);

  // True when `event` is `what`, or `what` is its name.
  static bool Is(const std::string& event, const std::string& what);

  // Runs inside the callback, on its thread, before the event is recorded
  // (so a waiter sees what it did); nullptr removes it.
  void SetHook(std::function<void(const std::string& event)> hook);

  std::vector<std::string> Events() const;
  int Count(const std::string& what) const;
  // The last event that matches, "" if none.
  std::string Last(const std::string& what) const;
  [[nodiscard]] bool WaitForEvent(const std::string& what, int times = 1, int timeoutMs = 5000) const;

  // Pictures of OnRenderFrame and of OnByodPreviewFrame, in order.
  std::vector<Picture> Pictures() const;
  std::vector<Picture> Previews() const;
  [[nodiscard]] bool WaitForPictures(size_t count, int timeoutMs = 10000) const;
  [[nodiscard]] bool WaitForPreviews(size_t count, int timeoutMs = 10000) const;

  // The last device list of OnByodDeviceList.
  std::vector<SDK_Byod::ByodDeviceInfo> Devices() const;

 private:
  void Note(const std::string& event);
  Picture Read(int width, int height, unsigned char** planes, int* strides) const;
  int CountLocked(const std::string& what) const;  // mutex_ held

  const PictureReader reader_;
  std::mutex hookMutex_;
  std::function<void(const std::string&)> hook_;  // guarded by hookMutex_
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;                 // guarded by mutex_
  std::vector<Picture> pictures_;                   // guarded by mutex_
  std::vector<Picture> previews_;                   // guarded by mutex_
  std::vector<SDK_Byod::ByodDeviceInfo> devices_;  // guarded by mutex_
};

}  // namespace kelcast
