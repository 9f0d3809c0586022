// The host side of BYOD, as a host application would drive it: a reference
// host session connected to a receiver's control port, the callbacks (this
// object is the host's client) and ByodClient fed every message of the BYOD
// group. It lists the receiver's devices, starts the camera and the
// microphone one after the other (so both join one session), copies every
// camera preview picture into a LatestPicture slot, hands each H.264 unit and
// AAC frame to the recorder when there is one, and stops both sides.
//
// Threads: one owner thread calls Connect, ListDevices, Start, Stop and the
// accessors; the callbacks come from the session's and the stages' threads
// and only record, copy and signal. The destructor stops the streams, then
// disconnects (joining the session's thread) before the client goes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "host/KelHostClient.h"
#include "host/KelHostSession.h"
#include "kelcast/message/SdkByod.h"

namespace kelcast {

class ByodClient;
class LatestPicture;
class Mp4CastWriter;

class HostByod : public KelHostClient {
 public:
  // The code of the PC's stop (18/4) when the user ends a side.
  static constexpr int kStopCode = 2;

  // `pictures` must outlive this object.
  explicit HostByod(LatestPicture* pictures);
  ~HostByod() override;
  HostByod(const HostByod&) = delete;
  HostByod& operator=(const HostByod&) = delete;

  bool Connect(const std::string& ip, uint16_t port);
  // Where the streams are written as they arrive (null: nowhere); before
  // the first Start, and it must outlive this object.
  void SetRecorder(Mp4CastWriter* recorder) { recorder_ = recorder; }
  // The receiver's cameras and microphones; false with `error` set when no
  // list came within `timeoutMs`.
  bool ListDevices(int timeoutMs, std::list<SDK_Byod::ByodDeviceInfo>* devices,
                   std::string* error);
  // Starts one side and waits for the receiver's verification; false with
  // `error` in words when it refuses, does not answer or the stream cannot
  // be reached.
  bool Start(bool camera, const SDK_Byod::ByodDeviceInfo& device, int timeoutMs,
             std::string* error);
  // After a side started: whether its pictures or sound also reach the PC's
  // virtual camera or audio driver, and whether the microphone is a local
  // source (VirtualMicrophone).
  bool CameraDriverConnected() const;
  bool AudioDriverConnected() const;
  bool MicrophoneSourceMade() const;
  // The receiver asked to end BYOD, or the control connection went away;
  // `reason` says which.
  bool Ended(std::string* reason = nullptr) const;
  // Stops every side that was started (code kStopCode) and releases them.
  void Stop();

  uint64_t PicturesReceived() const { return picturesReceived_.load(); }
  int Width() const { return width_.load(); }
  int Height() const { return height_.load(); }
  uint64_t VideoUnits() const { return videoUnits_.load(); }
  uint64_t AudioFrames() const { return audioFrames_.load(); }

  // KelHostClient
  void OnByodDeviceList(const std::list<SDK_Byod::ByodDeviceInfo>* devices) override;
  void OnByodPreviewFrame(int width, int height, unsigned char** planes, int* strides) override;
  void OnByodStreamState(bool isVideo, int state) override;
  void OnByodVerification(int result, int videoStatus, int audioStatus) override;
  void OnByodEndRequest(int code) override;

 private:
  LatestPicture* const pictures_;
  Mp4CastWriter* recorder_ = nullptr;  // written before the streams start
  KelHostSession session_;
  std::unique_ptr<ByodClient> client_;
  bool cameraStarted_ = false;      // owner thread
  bool microphoneStarted_ = false;  // owner thread

  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  bool listed_ = false;
  std::list<SDK_Byod::ByodDeviceInfo> devices_;
  int verifications_ = 0;
  int result_ = 0;
  int videoStatus_ = 0;
  int audioStatus_ = 0;
  bool streaming_[2] = {false, false};  // microphone, camera (OnByodStreamState)
  bool ended_ = false;
  std::string endReason_;

  std::atomic<uint64_t> picturesReceived_{0};
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<uint64_t> videoUnits_{0};
  std::atomic<uint64_t> audioFrames_{0};
};

}  // namespace kelcast
