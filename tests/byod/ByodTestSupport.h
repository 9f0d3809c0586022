// Shared pieces of the BYOD tests: a recording host client, the two driver
// stand-ins on free ports named in the settings, and pattern pictures.
#pragma once

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "frame/MediaFrames.h"
#include "kelcast/message/SdkByod.h"
#include "platform/config/KelConfigStore.h"
#include "support/MockPlayClient.h"
#include "tools/receiver/ReverseScreenPattern.h"
#include "tools/receiver/VirtualAudioDriver.h"
#include "tools/receiver/VirtualCameraDriver.h"

namespace byod_test {

// Records the BYOD callbacks in order ("OnByodStreamState(1,1)") and reads
// the bar number of every preview picture.
class RecordingClient : public testing::NiceMock<MockPlayClient> {
 public:
  struct Preview {
    int width = 0;
    int height = 0;
    int number = -1;
    double difference = -1;
  };

  RecordingClient() {
    using testing::_;
    using testing::Invoke;
    ON_CALL(*this, OnByodDeviceList(_)).WillByDefault(Invoke([this](const std::list<SDK_Byod::ByodDeviceInfo>* d) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        devices_.assign(d->begin(), d->end());
      }
      Note("OnByodDeviceList(" + std::to_string(d->size()) + ")");
    }));
    ON_CALL(*this, OnByodStreamState(_, _)).WillByDefault(Invoke([this](bool v, int s) {
      Note("OnByodStreamState(" + std::to_string(v) + "," + std::to_string(s) + ")");
    }));
    ON_CALL(*this, OnByodVerification(_, _, _)).WillByDefault(Invoke([this](int r, int v, int a) {
      Note("OnByodVerification(" + std::to_string(r) + "," + std::to_string(v) + "," + std::to_string(a) + ")");
    }));
    ON_CALL(*this, OnByodEndRequest(_)).WillByDefault(Invoke([this](int c) {
      Note("OnByodEndRequest(" + std::to_string(c) + ")");
    }));
    ON_CALL(*this, OnRenderFrame(_, _, _, _)).WillByDefault(Invoke([this](int, int, unsigned char**, int*) {
      Note("OnRenderFrame");
    }));
    ON_CALL(*this, OnByodPreviewFrame(_, _, _, _))
        .WillByDefault(Invoke([this](int w, int h, unsigned char** planes, int* strides) {
          Preview p;
          p.width = w;
          p.height = h;
          p.number = ReverseScreenPattern::Read(planes[0], strides[0], w, h);
          if (p.number >= 0) p.difference = ReverseScreenPattern::MeanDifference(p.number, w, h, planes, strides);
          std::lock_guard<std::mutex> lock(mutex_);
          previews_.push_back(p);
          changed_.notify_all();
        }));
  }

  void Note(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  int Count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e == event;
    return n;
  }
  // Events that start with `prefix`.
  int CountPrefix(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
  bool WaitForPrefix(const std::string& prefix, int times, int timeoutMs = 5000) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      int n = 0;
      for (const auto& e : events_) n += e.compare(0, prefix.size(), prefix) == 0;
      return n >= times;
    });
  }
  bool WaitForEvent(const std::string& event, int times = 1, int timeoutMs = 5000) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      int n = 0;
      for (const auto& e : events_) n += e == event;
      return n >= times;
    });
  }
  std::vector<Preview> Previews() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return previews_;
  }
  bool WaitForPreviews(size_t count, int timeoutMs = 10000) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return previews_.size() >= count; });
  }
  std::vector<SDK_Byod::ByodDeviceInfo> Devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<Preview> previews_;
  std::vector<SDK_Byod::ByodDeviceInfo> devices_;
};

// The two driver stand-ins on free ports, named in the settings while it lives.
struct Drivers {
  Drivers() {
    camera.Listen(0);
    audio.Listen(0);
    KelConfigStore::Instance().Set(KelConfigKeys::kCameraDriverPort, std::to_string(camera.Port()));
    KelConfigStore::Instance().Set(KelConfigKeys::kAudioDriverPort, std::to_string(audio.Port()));
  }
  ~Drivers() {
    camera.Shutdown();
    audio.Shutdown();
    KelConfigStore::Instance().Set(KelConfigKeys::kCameraDriverPort,
                                   std::to_string(KelConfigKeys::kCameraDriverPortDefault));
    KelConfigStore::Instance().Set(KelConfigKeys::kAudioDriverPort,
                                   std::to_string(KelConfigKeys::kAudioDriverPortDefault));
  }
  VirtualCameraDriver camera;
  VirtualAudioDriver audio;
};

// A decoded picture of the pattern, with line sizes wider than the picture.
inline std::shared_ptr<MediaFrame> PatternPicture(int n, int width, int height) {
  AVFrame* f = av_frame_alloc();
  f->width = width;
  f->height = height;
  f->format = 0;  // AV_PIX_FMT_YUV420P
  av_frame_get_buffer(f, 64);
  ReverseScreenPattern::Paint(n, width, height, f->data[0], f->linesize[0], f->data[1],
                              f->linesize[1], f->data[2], f->linesize[2]);
  return std::make_shared<MediaFrame>(f);
}

}  // namespace byod_test
