/*
 * Emulates a device with a camera and a microphone: it answers list and start requests through the
 * emulator and streams an encoded test pattern and a sine tone to clients of its two loopback
 * ports. Attach opens the ports, registers the responders and starts one worker per stream; the
 * settings are read without a lock, so Configure belongs before it. Each worker serves one client
 * at a time, sending paced packets until the client leaves or a send fails. One mutex guards the
 * client sockets, counters and forced results, and one condition variable wakes both waiting
 * callers and pacing workers.
 */
#include "tools/receiver/ByodDevice.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "audio/KelAacEncoder.h"
#include "frame/KelLog.h"
#include "frame/KelMath.h"
#include "kelcast/message/MessageRegistry.h"
#include "platform/net/SocketBuilder.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "tools/receiver/ReverseScreenPattern.h"

namespace kelcast {

namespace {
constexpr uint8_t kDeviceRequest = 1;
constexpr uint8_t kStartRequest = 2;
constexpr uint8_t kDeviceResponse = 101;
constexpr uint8_t kVerification = 103;
constexpr uint8_t kEndRequest = 104;
constexpr int kAccepted = 100;
constexpr char kCameraId[] = "camera-0";
constexpr char kMicrophoneId[] = "microphone-0";

// True once the peer has closed (reads and drops anything it sent).
bool PeerClosed(SOCKET s) {
  pollfd p{s, POLLIN, 0};
  if (SocketPoll(&p, 1, 0) <= 0) return false;
  char sink[512];
  // Zero means an orderly close. An error gives a negative value and counts as still open, leaving
  // the next send to report it. At most 512 bytes are dropped per call, so a close behind more
  // data is noticed on a later call.
  return SocketReceive(s, sink, sizeof sink, kReceiveNoWait) == 0;
}
}  // namespace

ByodDevice::ByodDevice() = default;

ByodDevice::~ByodDevice() {
  Shutdown();
  if (emulator_) {
    // The responders capture this object, so they are removed before it goes away. The emulator
    // must therefore outlive an attached device.
    emulator_->SetResponder(MessageGroup::kByod, kDeviceRequest, nullptr);
    emulator_->SetResponder(MessageGroup::kByod, kStartRequest, nullptr);
  }
}

void ByodDevice::Configure(const Settings& settings) { settings_ = settings; }

std::list<SDK_Byod::ByodDeviceInfo> ByodDevice::Devices() const {
  std::list<SDK_Byod::ByodDeviceInfo> devices;
  SDK_Byod::ByodDeviceInfo camera;
  camera.type = 1;
  camera.deviceId = kCameraId;
  camera.deviceName = "Device camera";
  camera.directFrames = settings_.directFrames;
  camera.resolutions.push_back({settings_.width, settings_.height});
  devices.push_back(camera);
  SDK_Byod::ByodDeviceInfo microphone;
  microphone.type = 2;
  microphone.deviceId = kMicrophoneId;
  microphone.deviceName = "Device microphone";
  devices.push_back(microphone);
  return devices;
}

bool ByodDevice::Attach(ReceiverEmulator& emulator) {
  emulator_ = &emulator;
  camera_.listener = SocketBuilder::Listen("127.0.0.1", 0, &camera_.port);
  microphone_.listener = SocketBuilder::Listen("127.0.0.1", 0, &microphone_.port);
  // If just one port opened, its listener stays open until Shutdown closes it; no worker has been
  // started at this point.
  if (camera_.listener == INVALID_SOCKET || microphone_.listener == INVALID_SOCKET) {
    KEL_LOG(3) << "BYOD device cannot open its stream ports";
    return false;
  }
  emulator.SetResponder(MessageGroup::kByod, kDeviceRequest, [this](const ReceiverEmulator::Message& request) {
    std::vector<ReceiverEmulator::Message> answers;
    if (!answering_.load()) return answers;
    auto list = std::make_shared<SDK_Byod::DeviceResponseMessage>();
    list->group = MessageGroup::kByod;
    list->command = kDeviceResponse;
    // Echoing the sequence lets the requester match the answer to its request.
    list->sequence = request->sequence;
    list->devices = Devices();
    answers.push_back(list);
    return answers;
  });
  emulator.SetResponder(MessageGroup::kByod, kStartRequest,
                        [this](const ReceiverEmulator::Message& request) { return AnswerStart(request); });
  // The workers start last because they use the listeners without taking the mutex.
  camera_.worker = std::thread([this] { Serve(camera_, true); });
  microphone_.worker = std::thread([this] { Serve(microphone_, false); });
  return true;
}

std::vector<std::shared_ptr<SDK_Message::MessageHeader>> ByodDevice::AnswerStart(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  std::vector<ReceiverEmulator::Message> answers;
  auto request = std::dynamic_pointer_cast<SDK_Byod::StartRequestMessage>(message);
  // A message of another type, or any request while answering is switched off, yields no answer.
  if (!request || !answering_.load()) return answers;
  auto answer = std::make_shared<SDK_Byod::VerificationResponseMessage>();
  answer->group = MessageGroup::kByod;
  answer->command = kVerification;
  answer->sequence = request->sequence;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Forced values win, even for a device the request did not name. With everything automatic, a
    // request naming a camera but no microphone gets result 100, video status 100 and audio status
    // -1.
    answer->result = result_ == kAutomatic ? kAccepted : result_;
    answer->video.status =
        videoStatus_ != kAutomatic ? videoStatus_ : (request->videoDeviceId.empty() ? -1 : kAccepted);
    answer->audio.status =
        audioStatus_ != kAutomatic ? audioStatus_ : (request->audioDeviceId.empty() ? -1 : kAccepted);
  }
  // Ports and audio format are filled in whatever the statuses say.
  answer->video.port = camera_.port;
  answer->audio.port = microphone_.port;
  answer->audio.format0 = kSampleRate;
  answer->audio.format1 = 2;
  answer->audio.format2 = 16;
  answers.push_back(answer);
  return answers;
}

// The values apply to later start requests until they are set again; kAutomatic gives the choice
// back to AnswerStart.
void ByodDevice::SetVerification(int result, int videoStatus, int audioStatus) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
  videoStatus_ = videoStatus;
  audioStatus_ = audioStatus;
}

bool ByodDevice::SendEndRequest(int code) {
  auto end = std::make_shared<SDK_Byod::ControlRequestMessage>();
  end->group = MessageGroup::kByod;
  end->command = kEndRequest;
  end->code = code;
  return emulator_ && emulator_->Send(end);
}

void ByodDevice::Shutdown() {
  // Set before the mutex is taken, so a pacing worker either sees the flag when it checks or is
  // already waiting when the notification comes.
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Stream* s : {&camera_, &microphone_}) {
      if (s->listener != INVALID_SOCKET) ::shutdown(s->listener, kShutdownBoth);
      // The client is only shut down here, which ends a blocked send; closing it is left to the
      // worker that is still using it.
      if (s->client != INVALID_SOCKET) ::shutdown(s->client, kShutdownBoth);
    }
    changed_.notify_all();
  }
  for (Stream* s : {&camera_, &microphone_}) {
    // Joined without the mutex, because a worker needs it to clear its client on the way out. The
    // listener is closed after the join so that no worker polls a closed socket.
    if (s->worker.joinable()) s->worker.join();
    if (s->listener != INVALID_SOCKET) closesocket(s->listener);
    s->listener = INVALID_SOCKET;
  }
}

// Ends the current clients but not the workers, which notice the shutdown at their next check or
// send and go back to accepting.
void ByodDevice::CloseStreams() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Stream* s : {&camera_, &microphone_})
    if (s->client != INVALID_SOCKET) ::shutdown(s->client, kShutdownBoth);
}

template <typename Pred>
bool ByodDevice::WaitUntil(int timeoutMs, Pred pred) const {
  // The predicate runs with mutex_ held, so it can read guarded fields directly and must not call
  // the locking accessors.
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

int ByodDevice::CameraConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return camera_.connections;
}
int ByodDevice::MicrophoneConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return microphone_.connections;
}
bool ByodDevice::CameraOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return camera_.client != INVALID_SOCKET;
}
bool ByodDevice::MicrophoneOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return microphone_.client != INVALID_SOCKET;
}
int ByodDevice::PicturesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pictures_;
}
bool ByodDevice::WaitForCameraConnections(int count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return camera_.connections >= count; });
}
bool ByodDevice::WaitForMicrophoneConnections(int count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return microphone_.connections >= count; });
}
bool ByodDevice::WaitForCameraOpen(bool open, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return (camera_.client != INVALID_SOCKET) == open; });
}
bool ByodDevice::WaitForMicrophoneOpen(bool open, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return (microphone_.client != INVALID_SOCKET) == open; });
}

bool ByodDevice::PaceUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A deadline already in the past returns without waiting, which lets a late worker catch up with
  // its schedule.
  changed_.wait_until(lock, deadline, [this] { return stopping_.load(); });
  return !stopping_.load();
}

bool ByodDevice::SendAll(SOCKET client, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A send may take only part of the buffer, so the loop goes on from the first unsent byte.
    const int n = SocketSend(client, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
    if (n < 0 && WSAGetLastError() == WSAEINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ByodDevice::Serve(Stream& stream, bool camera) {
  while (!stopping_.load()) {
    const SOCKET c = SocketBuilder::AcceptWithin(stream.listener, 200);
    if (c == INVALID_SOCKET) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stream.client = c;
      ++stream.connections;
    }
    changed_.notify_all();
    if (camera) {
      StreamCamera(c);
    } else {
      StreamMicrophone(c);
    }
    {
      // Clearing and closing under one lock keeps CloseStreams and Shutdown from acting on a
      // socket number that has been closed and perhaps reused.
      std::lock_guard<std::mutex> lock(mutex_);
      stream.client = INVALID_SOCKET;
      closesocket(c);
    }
    changed_.notify_all();
  }
}

void ByodDevice::StreamCamera(SOCKET client) {
  // A new pattern per connection means each client's stream starts at picture 0 with a fresh
  // encoder.
  ReverseScreenPattern pattern(settings_.width, settings_.height, settings_.fps);
  if (!pattern.Open()) {
    KEL_LOG(3) << "BYOD device cannot open its camera encoder";
    return;
  }
  // The frame rate must not be zero. At 30 pictures a second the period is 33333 microseconds.
  const auto period = std::chrono::microseconds(1000000 / settings_.fps);
  auto next = std::chrono::steady_clock::now();
  for (int n = 0; PaceUntil(next) && !PeerClosed(client); ++n) {
    // Stepping from the previous deadline rather than the current time keeps encoding and sending
    // time from adding up as drift.
    next += period;
    std::vector<uint8_t> bytes;
    const std::vector<uint8_t> unit = pattern.Encode(n);
    if (unit.empty()) return;
    // Computed from the picture number instead of summing rounded steps: at 30 a second the
    // offsets are 0, 33, 66 and 100 ms.
    ReverseScreenPattern::AppendPacket(bytes, unit, kFirstTimestamp + n * 1000u / settings_.fps);
    if (!SendAll(client, bytes)) return;
    // The lock ends with the loop body, before PaceUntil takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    ++pictures_;
  }
}

void ByodDevice::StreamMicrophone(SOCKET client) {
  KelAacEncoder aac;
  uint32_t inputSamples = 0, maxOutput = 0;
  bool open = aac.Open(kSampleRate, 2, &inputSamples, &maxOutput);
  if (open) {
    KelAacEncoder::Configuration* config = aac.GetCurrentConfiguration();
    open = config && aac.SetConfiguration(*config);
  }
  if (!open) {
    KEL_LOG(3) << "BYOD device cannot open its microphone encoder";
    return;
  }
  std::vector<int16_t> pcm(inputSamples);
  std::vector<uint8_t> frame(maxOutput);
  // inputSamples counts both channels, so 2048 means 1024 sample pairs per block, which at 44100
  // Hz last 23219 microseconds.
  const uint32_t perBlock = inputSamples / 2;
  const auto period = std::chrono::microseconds(1000000LL * perBlock / kSampleRate);
  auto next = std::chrono::steady_clock::now();
  // Runs on across blocks, so the sine keeps its phase and does not click at block borders.
  uint64_t sample = 0;
  for (uint32_t block = 0; PaceUntil(next) && !PeerClosed(client); ++block) {
    next += period;
    for (uint32_t i = 0; i < perBlock; ++i, ++sample) {
      // Half of full scale, so the peaks stay near 16383.
      const double v = 0.5 * std::sin(2.0 * KelMath::kPi * settings_.toneHz * sample / kSampleRate);
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(v * 32767);
    }
    const int n = aac.Encode(pcm.data(), inputSamples, frame.data(), maxOutput);
    if (n < 0) return;
    // The encoder may take in a block without putting out a frame yet. The block number still
    // advances, so later time stamps stay in step with the pacing.
    if (n == 0) continue;
    std::vector<uint8_t> bytes;
    // The time stamp follows from the block number in 64-bit arithmetic, so the product does not
    // wrap at 32 bits. Block 3 of 1024 pairs at 44100 Hz gives an offset of 69 ms.
    ReverseScreenPattern::AppendPacket(bytes, std::vector<uint8_t>(frame.begin(), frame.begin() + n),
                                       kFirstTimestamp + static_cast<uint32_t>(block * 1000ULL * perBlock / kSampleRate));
    if (!SendAll(client, bytes)) return;
  }
}

}  // namespace kelcast
