/*
 * Asks the peer for its camera or microphone and runs the local pipelines that receive them.
 * ByodStart sends a request, the peer's answer comes in through TryParse, and HandleVerification
 * then builds, reuses or tears down the pipeline concerned. Each pipeline is a receiver feeding a
 * decoder feeding a renderer or player; it is built from the far end and stopped from the receiver
 * on. The lock is recursive because methods that hold it call others that take it again. Client
 * and session are plain pointers that are checked for null and not deleted here.
 */
#include "byod/ByodClient.h"

#include <cstdio>

#include "byod/DriverSocket.h"
#include "byod/KelAudioStreamPlayer.h"
#include "byod/KelMediaAudioByodPusher.h"
#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "kelcast/TcpConnection.h"
#include "kelcast/message/MessageRegistry.h"
#include "platform/audio/KelVirtualMicrophoneFactory.h"
#include "platform/com/KelGuid.h"
#include "receiving/KelAudioStreamDecoder.h"
#include "receiving/KelMediaVideoReversePusher.h"
#include "receiving/KelVideoStreamDecoder.h"
#include "receiving/KelVideoStreamRenderer.h"
#include "platform/net/KelSockAddress.h"

namespace kelcast {

namespace {
// Commands 1, 2 and 4 are sent from here; 101, 103 and 104 are the ones TryParse handles.
constexpr int kDeviceRequest = 1;
constexpr int kStartRequest = 2;
constexpr int kControlResponse = 4;
constexpr int kDeviceResponse = 101;
constexpr int kVerificationResponse = 103;
constexpr int kControlRequest = 104;
// Values of the result and status fields in an answer, not commands, although 101 occurs in both.
constexpr int kAccepted = 100;
constexpr int kRefused = 101;
constexpr int kKindCamera = 1;
constexpr int kKindMicrophone = 2;
constexpr int kCodeStarted = 1;
constexpr int kCodeMoved = 3;

uint32_t NextSequence() { return Kel::Singleton<Sequencer>::GetInstance()->CreateSequence(); }

// Each message made here draws a fresh number from the process-wide sequencer, so one that is
// built but not sent still uses up a number.
template <typename T>
std::shared_ptr<T> MakeMessage(int command) {
  auto m = std::make_shared<T>();
  m->group = MessageGroup::kByod;
  m->command = static_cast<uint8_t>(command);
  m->sequence = NextSequence();
  return m;
}
}  // namespace

std::string ByodClient::VirtualMicrophoneName(const std::string& deviceName) {
  // "Mic (USB)" becomes "kelcast_byod_Mic__USB_". The prefix takes 13 of the 64 characters, so
  // names that differ only after their first 51 bytes, or only in replaced characters, give the
  // same result.
  std::string name = "kelcast_byod_";
  for (char c : deviceName) {
    // Works byte by byte: a character encoded in two bytes turns into two underscores.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-';
    name += keep ? c : '_';
  }
  return name.substr(0, 64);
}

ByodClient::ByodClient(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session)
    : client_(client), session_(session) {}

ByodClient::~ByodClient() { Release(); }

std::string ByodClient::FormatSessionId(const GUID& g) {
  // 8 + 4 + 4 + 16 hex digits and the closing zero make 33. The third group is written in lower
  // case and the rest in upper case, so the text has to be compared exactly as it stands.
  char text[33];
  std::snprintf(text, sizeof text, "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string ByodClient::SessionId() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return sessionId_;
}

bool ByodClient::CameraRunning() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return videoReceiver_ && videoReceiver_->Working();
}

bool ByodClient::MicrophoneRunning() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return audioReceiver_ && audioReceiver_->Working();
}

// The pointer is good only until the camera is released; the lock covers reading it, not using it
// afterwards.
KelVideoStreamRenderer* ByodClient::Renderer() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return videoRenderer_.get();
}

KelAudioStreamPlayer* ByodClient::Player() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return audioPlayer_.get();
}

void ByodClient::SetStreamObservers(VideoUnitObserver video, AudioFrameObserver audio) {
  // The observers are handed over when a decoder is created, so a decoder that already runs keeps
  // the one it was given.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  videoObserver_ = std::move(video);
  audioObserver_ = std::move(audio);
}

bool ByodClient::Send(const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  return session_ && session_->SendMessage(message);
}

void ByodClient::SessionAddress(sockaddr* clientAddress, std::string* ip) const {
  *clientAddress = sockaddr{};
  // Both outputs are reset first, so without a session or connection the caller gets a zeroed
  // address and an empty text.
  ip->clear();
  if (TcpConnection* connection = session_ ? session_->GetTcpConnection() : nullptr) {
    *clientAddress = KelSockAddress::ToSockaddr(connection->GetClientAddr());
    *ip = connection->GetIP();
  }
}

bool ByodClient::NeedGenerateGuid(bool) {
  const int receivers = (videoReceiver_ ? 1 : 0) + (audioReceiver_ ? 1 : 0);
  // The current identifier is kept only if exactly one receiver exists and is working: a
  // microphone started beside a running camera joins the camera's session. With no receiver, with
  // two, or with one that has ended, a new identifier is made.
  if (receivers != 1) return true;
  return !(videoReceiver_ ? videoReceiver_->Working() : audioReceiver_->Working());
}

void ByodClient::SendControlCmd(int code, int kind, int value) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto message = MakeMessage<SDK_Byod::ControlResponseMessage>(kControlResponse);
  message->sessionId = sessionId_;
  message->code = code;
  message->extra.value = value;
  message->extra.kind = kind;
  Send(message);
}

void ByodClient::GetByodDeviceList() {
  KEL_LOG(1) << "RequestDevices";
  // The list comes back later as a kDeviceResponse message, which TryParse passes to the client.
  auto request = MakeMessage<SDK_Byod::DeviceRequestMessage>(kDeviceRequest);
  request->deviceTypes = 3;
  Send(request);
}

void ByodClient::ByodStart(bool isVideo, bool switching, SDK_Byod::ByodDeviceInfo device) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  KEL_LOG(1) << "ByodStart";
  // Switching to another device keeps the session identifier and sets no pending flag, so the
  // peer's answer is not followed by a second started code. For a first start the flag stays up
  // until StartCamera or StartMicrophone has sent that code.
  if (!switching) {
    if (NeedGenerateGuid(isVideo)) {
      GUID guid;
      if (CoCreateGuid(&guid) == S_OK) {
        sessionId_ = FormatSessionId(guid);
      } else {
        KEL_LOG(3) << "no session identifier: the request goes out with the previous one";
      }
    }
    (isVideo ? cameraStartPending_ : microphoneStartPending_) = true;
  }
  auto request = MakeMessage<SDK_Byod::StartRequestMessage>(kStartRequest);
  request->sessionId = sessionId_;
  if (isVideo && device.type == 1) {
    // Kept in a member because the renderer may not exist until the answer arrives; StartCamera
    // applies it then.
    cameraPassThrough_ = device.directFrames;
    request->videoDeviceId = device.deviceId;
  } else if (!isVideo && (device.type == 2 || device.type == 3)) {
    request->audioDeviceId = device.deviceId;
    // A device without a name goes by its identifier, so the virtual microphone has something to
    // be called.
    microphoneName_ = device.deviceName.empty() ? device.deviceId : device.deviceName;
  }
  Send(request);
  // StartCamera does not configure a renderer that already exists, so a switch has to pass the new
  // setting on here.
  if (switching && isVideo && videoRenderer_) videoRenderer_->SetDirectFrames(cameraPassThrough_);
}

void ByodClient::TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) {
  if (!msg) return;
  switch (msg->command) {
    case kDeviceResponse: {
      KEL_LOG(1) << "DEVICE_RESPONSE";
      // A message whose type does not match its command gives null in this cast and is dropped;
      // the other cases do the same.
      auto list = std::dynamic_pointer_cast<SDK_Byod::DeviceResponseMessage>(msg);
      if (!list) return;
      KEL_LOG(1) << "HandDeviceResponse";
      // The pointer leads into the message, so a client that needs the list later has to copy it.
      if (client_) client_->OnByodDeviceList(&list->devices);
      return;
    }
    case kVerificationResponse: {
      auto answer = std::dynamic_pointer_cast<SDK_Byod::VerificationResponseMessage>(msg);
      if (!answer) return;
      KEL_LOG(1) << "HandVerificationResponse";
      HandleVerification(answer);
      return;
    }
    case kControlRequest: {
      auto end = std::dynamic_pointer_cast<SDK_Byod::ControlRequestMessage>(msg);
      if (!end) return;
      KEL_LOG(1) << "HandEndResponse";
      // The client is told before the lock is taken, so this callback does not run under it.
      if (client_) client_->OnByodEndRequest(end->code);
      std::lock_guard<std::recursive_mutex> lock(lock_);
      ReleaseCamera();
      ReleaseMicrophone();
      return;
    }
    default:
      return;
  }
}

void ByodClient::HandleVerification(
    const std::shared_ptr<SDK_Byod::VerificationResponseMessage>& answer) {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    verification_ = answer;
    if (answer->result == kAccepted) {
      // Camera and microphone are judged separately, so one answer can start both, one or neither.
      if (answer->video.status == kAccepted) StartCamera(*answer);
      if (answer->audio.status == kAccepted) StartMicrophone(*answer);
    } else if (answer->result == kRefused) {
      // A video status of -1 marks a refusal that concerns the microphone: video -1 with audio 103
      // releases the microphone and leaves a running camera alone. Statuses outside 101 to 105
      // release nothing.
      const bool fromVideo = answer->video.status != -1;
      const int code = fromVideo ? answer->video.status : answer->audio.status;
      if (code >= 101 && code <= 105) {
        if (fromVideo) {
          ReleaseCamera();
        } else {
          ReleaseMicrophone();
        }
      }
    } else {
      // A result that is neither accepted nor refused ends both pipelines.
      Release();
    }
  }
  if (client_)
    client_->OnByodVerification(answer->result, answer->video.status, answer->audio.status);
}

void ByodClient::StartCamera(const SDK_Byod::VerificationResponseMessage& answer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Each stage is created only if missing, and the receiving end exists before the stage that
  // feeds it. An answer to a switch therefore finds the whole pipeline in place and only moves the
  // receiver to the new port.
  if (!videoRenderer_) {
    videoRenderer_ = std::make_shared<KelVideoStreamRenderer>();
    videoRenderer_->SetDirectFrames(cameraPassThrough_);
    videoRenderer_->SetByodData(std::make_unique<KelVideoDriverSocket::DriverSocket>());
    videoRenderer_->SetClient(client_);
    videoRenderer_->Start();
  }
  if (!videoDecoder_) {
    videoDecoder_ = std::make_shared<KelVideoStreamDecoder>(videoRenderer_);
    videoDecoder_->SetUnitObserver(videoObserver_);
    videoDecoder_->Start();
  }
  if (!videoReceiver_) {
    sockaddr clientAddress;
    std::string ip;
    SessionAddress(&clientAddress, &ip);
    // Weak, so that the receiver does not keep the decoder alive.
    std::weak_ptr<KelMediaVideoReversePusher::ChunkListener> chunks = videoDecoder_;
    videoReceiver_ = new KelMediaVideoReversePusher(static_cast<unsigned short>(answer.video.port),
                                                    clientAddress, ip, client_, chunks);
    videoReceiver_->byodMode = true;
    // The flag is cleared only when the connection succeeds. If it fails the flag stays up, and
    // the next accepted answer, which takes the other branch, sends the started code.
    if (videoReceiver_->ConnectReverseServer() && cameraStartPending_) {
      cameraStartPending_ = false;
      SendControlCmd(kCodeStarted, kKindCamera, 0);
    }
    KEL_LOG(1) << "Start byod";
  } else {
    videoReceiver_->ResetPort(answer.video.port);
    if (cameraStartPending_) {
      cameraStartPending_ = false;
      SendControlCmd(kCodeStarted, kKindCamera, 0);
      KEL_LOG(1) << "Response Video SendControlCmd";
    }
    // Sent on each reuse of the receiver, also right after a started code.
    SendControlCmd(kCodeMoved, kKindCamera, 0);
  }
  KEL_LOG(1) << "start byod";
  // A receiver moved to a new port may still be running and is then not started again.
  if (!videoReceiver_->Running()) videoReceiver_->Start();
  if (client_) client_->OnByodStreamState(true, 1);
}

void ByodClient::StartMicrophone(const SDK_Byod::VerificationResponseMessage& answer) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!audioPlayer_) {
    audioPlayer_ = std::make_shared<KelAudioStreamPlayer>();
    // The audio format is passed on only if the driver could be reached; the player is started
    // either way.
    if (audioPlayer_->ConnectDriver())
      audioPlayer_->SetAudioSetting(answer.audio.format0, answer.audio.format1, answer.audio.format2);
    // The virtual microphone is optional: if none can be created or started, the player goes on
    // without it.
    if (auto microphone = KelVirtualMicrophoneFactory::Create()) {
      if (microphone->Start(VirtualMicrophoneName(microphoneName_), microphoneName_)) {
        audioPlayer_->SetVirtualMicrophone(std::move(microphone));
      } else {
        KEL_LOG(3) << "the microphone is not offered to local programs";
      }
    }
    // Started after driver and microphone are set, so its thread does not begin with half of its
    // outputs.
    audioPlayer_->Start();
  }
  if (!audioDecoder_) {
    audioDecoder_ = std::make_shared<KelAudioStreamDecoder>(audioPlayer_);
    audioDecoder_->SetFrameObserver(audioObserver_);
    audioDecoder_->Start();
  }
  if (!audioReceiver_) {
    sockaddr clientAddress;
    std::string ip;
    SessionAddress(&clientAddress, &ip);
    audioReceiver_ = new KelMediaAudioByodPusher(static_cast<unsigned short>(answer.audio.port),
                                                 &clientAddress, ip, client_, audioDecoder_);
    audioReceiver_->byodMode = true;
    if (audioReceiver_->ConnectServer() && microphoneStartPending_) {
      microphoneStartPending_ = false;
      SendControlCmd(kCodeStarted, kKindMicrophone, 0);
    }
    KEL_LOG(1) << "Start byod";
  } else {
    // As with the camera, the existing pipeline is kept and only the port changes, but no moved
    // code is sent for a microphone.
    audioReceiver_->ResetPort(answer.audio.port);
    if (microphoneStartPending_) {
      microphoneStartPending_ = false;
      SendControlCmd(kCodeStarted, kKindMicrophone, 0);
      KEL_LOG(1) << "Response Aduio SendControlCmd";
    }
  }
  KEL_LOG(1) << "start byod";
  if (!audioReceiver_->Running()) audioReceiver_->Start();
  if (client_) client_->OnByodStreamState(false, 1);
}

void ByodClient::ByodStop(bool isVideo, int reason) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // Has to be read before the release below, which deletes the receiver. The client gets state 0
  // from here only if nothing was running.
  const bool running = isVideo ? (videoReceiver_ && videoReceiver_->Working())
                               : (audioReceiver_ && audioReceiver_->Working());
  if (!running && client_) client_->OnByodStreamState(isVideo, 0);
  // The caller's reason travels as the code of the control message, and the peer is told before
  // the local side is taken down.
  SendControlCmd(reason, isVideo ? kKindCamera : kKindMicrophone, 0);
  if (isVideo) {
    ReleaseCamera();
  } else {
    ReleaseMicrophone();
  }
}

void ByodClient::ByodDisConnect() {
  // Both streams are reported as ended whether or not they ran, before the lock is taken; nothing
  // is sent to the peer.
  if (client_) {
    client_->OnByodStreamState(true, 0);
    client_->OnByodStreamState(false, 0);
  }
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ReleaseCamera();
  ReleaseMicrophone();
}

void ByodClient::Release() {
  // Can be repeated: the release methods skip what is already gone.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  ReleaseCamera();
  ReleaseMicrophone();
}

void ByodClient::ReleaseCamera() {
  // The callers hold lock_. The source stops first so that nothing new reaches the decoder, then
  // the decoder, then the renderer; objects are freed only after all three have stopped. The
  // session identifier and the pending flag are left as they are.
  if (videoReceiver_) videoReceiver_->Stop();
  if (videoDecoder_) {
    videoDecoder_->StopWorking();
    videoDecoder_->Stop();
  }
  if (videoRenderer_) videoRenderer_->Stop();
  delete videoReceiver_;
  videoReceiver_ = nullptr;
  videoDecoder_.reset();
  videoRenderer_.reset();
}

void ByodClient::ReleaseMicrophone() {
  // Same order as for the camera: the receiver may still hand frames to the decoder, and the
  // decoder to the player, until each has stopped.
  if (audioReceiver_) audioReceiver_->Stop();
  if (audioDecoder_) {
    audioDecoder_->StopWorking();
    audioDecoder_->Stop();
  }
  if (audioPlayer_) audioPlayer_->Stop();
  delete audioReceiver_;
  audioReceiver_ = nullptr;
  audioDecoder_.reset();
  audioPlayer_.reset();
}

}  // namespace kelcast
