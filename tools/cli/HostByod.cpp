/*
 * Drives a receiver's cameras and microphones from the host side by turning asynchronous callbacks
 * into blocking calls. Connect builds the BYOD client, routes the session's BYOD messages to it
 * and then opens the connection. ListDevices and Start send a request and wait on one condition
 * variable, which the callbacks signal after storing the answer under the mutex. Stream data takes
 * another path: observers count the encoded units and pass them to the optional recorder, while
 * preview pictures go to the shared slot. Stop ends the sides that were started, and the
 * destructor calls it before disconnecting.
 */
#include "tools/cli/HostByod.h"

#include <chrono>

#include "byod/ByodClient.h"
#include "byod/KelAudioStreamPlayer.h"
#include "kelcast/message/MessageRegistry.h"
#include "receiving/KelVideoStreamRenderer.h"
#include "tools/cli/LatestPicture.h"
#include "tools/receiver/Mp4CastWriter.h"

namespace kelcast {

namespace {
constexpr int kAccepted = 100;

std::string Side(bool camera) { return camera ? "camera" : "microphone"; }
}  // namespace

HostByod::HostByod(LatestPicture* pictures) : pictures_(pictures) {}

HostByod::~HostByod() {
  Stop();
  session_.Disconnect();
  client_.reset();
}

bool HostByod::Connect(const std::string& ip, uint16_t port) {
  // The client stays in place even if the connection attempt fails, so Connect works once per
  // object.
  if (client_) return false;
  // The client and its route first: a receiver may speak as soon as the
  // connection is up.
  client_ = std::make_unique<ByodClient>(this, &session_);
  client_->SetStreamObservers(
      [this](const uint8_t* unit, int size, uint32_t timestamp, bool key) {
        // Encoded units are counted whether or not there is a recorder, so the counters also work
        // in a run that writes no file.
        videoUnits_.fetch_add(1);
        if (recorder_) recorder_->AddVideoUnit(timestamp, unit, static_cast<uint32_t>(size), key);
      },
      [this](const uint8_t* frame, int size, uint32_t timestamp) {
        audioFrames_.fetch_add(1);
        if (recorder_) recorder_->AddAudioFrame(timestamp, frame, static_cast<uint32_t>(size));
      });
  // The handler keeps a raw pointer to the client. The destructor therefore disconnects the
  // session before it resets the client.
  ByodClient* client = client_.get();
  session_.RegisterGroupHandler(MessageGroup::kByod,
                                [client](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
                                  client->TryParse(m);
                                });
  return session_.Connect(ip, port);
}

bool HostByod::ListDevices(int timeoutMs, std::list<SDK_Byod::ByodDeviceInfo>* devices,
                           std::string* error) {
  if (!client_ || !session_.IsConnected()) {
    *error = "not connected";
    return false;
  }
  // The request is sent before the mutex is taken, since the callback that answers it needs the
  // same mutex.
  client_->GetByodDeviceList();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this] { return listed_ || ended_; }) ||
      !listed_) {
    *error = ended_ ? endReason_ : "the receiver did not list its devices";
    return false;
  }
  *devices = devices_;
  return true;
}

bool HostByod::Start(bool camera, const SDK_Byod::ByodDeviceInfo& device, int timeoutMs,
                     std::string* error) {
  if (!client_ || !session_.IsConnected()) {
    *error = "not connected";
    return false;
  }
  int seen = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is read before the request goes out, so even an immediate answer counts as new. If
    // the camera was verified first, seen is 1 for the microphone, and only a second verification
    // satisfies the wait.
    seen = verifications_;
  }
  client_->ByodStart(camera, false, device);
  (camera ? cameraStarted_ : microphoneStarted_) = true;  // a stop is owed from now on
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this, seen] { return verifications_ > seen || ended_; })) {
    *error = "the receiver did not answer the " + Side(camera) + " request";
    return false;
  }
  // The wait ended without a new verification, so it was the receiver's end request that woke it.
  if (verifications_ == seen) {
    *error = endReason_;
    return false;
  }
  // Both the overall result and the status of the requested side must be 100. The other side's
  // status is ignored, so a refused microphone does not fail a camera start.
  const int status = camera ? videoStatus_ : audioStatus_;
  if (result_ != kAccepted || status != kAccepted) {
    *error = "the receiver refused the " + Side(camera) + " (result " + std::to_string(result_) +
             ", " + Side(camera) + " status " + std::to_string(status) + ")";
    return false;
  }
  // The stream state comes before the verification's callback.
  if (!streaming_[camera ? 1 : 0]) {
    *error = "the " + Side(camera) + " stream did not start";
    return false;
  }
  return true;
}

bool HostByod::CameraDriverConnected() const {
  const KelVideoStreamRenderer* renderer = client_ ? client_->Renderer() : nullptr;
  return renderer && renderer->CameraConnected();
}

bool HostByod::AudioDriverConnected() const {
  const KelAudioStreamPlayer* player = client_ ? client_->Player() : nullptr;
  return player && player->DriverConnected();
}

bool HostByod::MicrophoneSourceMade() const {
  const KelAudioStreamPlayer* player = client_ ? client_->Player() : nullptr;
  return player && player->HasVirtualMicrophone();
}

// An end request from the receiver takes precedence over a closed connection, so the receiver's
// own reason survives if the connection drops afterwards.
bool HostByod::Ended(std::string* reason) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) {
    if (reason) *reason = endReason_;
    return true;
  }
  if (!session_.IsConnected()) {
    if (reason) *reason = "the control connection closed";
    return true;
  }
  return false;
}

// Clearing the two flags means that a second call, such as the destructor's after an explicit
// Stop, sends no further stop messages.
void HostByod::Stop() {
  if (!client_) return;
  if (cameraStarted_) client_->ByodStop(true, kStopCode);
  if (microphoneStarted_) client_->ByodStop(false, kStopCode);
  cameraStarted_ = microphoneStarted_ = false;
  client_->Release();
}

void HostByod::OnByodDeviceList(const std::list<SDK_Byod::ByodDeviceInfo>* devices) {
  KelHostClient::OnByodDeviceList(devices);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listed_ = true;
    // A null list is stored as an empty one and still counts as an answer, so ListDevices then
    // succeeds with no devices.
    devices_ = devices ? *devices : std::list<SDK_Byod::ByodDeviceInfo>();
  }
  changed_.notify_all();
}

void HostByod::OnByodPreviewFrame(int width, int height, unsigned char** planes, int* strides) {
  // Not recorded through the observer: one line per picture is noise.
  if (!pictures_->Put(width, height, planes, strides)) return;
  // Size and count change only for pictures the slot accepted, so PicturesReceived leaves out the
  // rejected ones.
  width_.store(width);
  height_.store(height);
  picturesReceived_.fetch_add(1);
  if (recorder_) recorder_->SetVideoSize(width, height);
}

void HostByod::OnByodStreamState(bool isVideo, int state) {
  KelHostClient::OnByodStreamState(isVideo, state);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // State 1 alone counts as streaming; another value clears the flag that Start checks.
    streaming_[isVideo ? 1 : 0] = state == 1;
  }
  changed_.notify_all();
}

void HostByod::OnByodVerification(int result, int videoStatus, int audioStatus) {
  KelHostClient::OnByodVerification(result, videoStatus, audioStatus);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++verifications_;
    result_ = result;
    videoStatus_ = videoStatus;
    audioStatus_ = audioStatus;
  }
  changed_.notify_all();
}

void HostByod::OnByodEndRequest(int code) {
  KelHostClient::OnByodEndRequest(code);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first end request supplies the reason, and later ones do not overwrite it.
    if (!ended_) endReason_ = "the receiver ended its devices (code " + std::to_string(code) + ")";
    ended_ = true;
  }
  changed_.notify_all();
}

}  // namespace kelcast
