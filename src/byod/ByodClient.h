// BYOD: the receiver's camera and microphone as the PC's virtual camera and
// microphone. Lists the device's cameras and microphones (group 18), asks it
// to start or stop one, and once it agrees builds a receive pipeline per
// stream:
//
//   camera:     KelMediaVideoReversePusher (BYOD mode) -> KelVideoStreamDecoder
//               -> KelVideoStreamRenderer (BYOD mode: host preview, slot 25,
//               and the virtual camera driver through a DriverSocket)
//   microphone: KelMediaAudioByodPusher (BYOD mode) -> KelAudioStreamDecoder
//               -> KelAudioStreamPlayer (48 kHz stereo to the virtual audio
//               driver through an AudioDriverSocket, and, where a virtual
//               microphone back end is chosen, to a local source named
//               after the device)
//
// Camera and microphone requests of one user action share a session
// identifier: a random GUID as 32 hexadecimal characters, upper case except
// the third group. It is renewed when a side starts while neither or both
// receivers run, and kept while exactly one runs, so the other side joins.
//
// Threads: the operations run on the host's threads and TryParse on the
// session's receiving thread; the pipelines run their own workers. The
// recursive lock serialises ByodStart, the releases, SendControlCmd and the
// receivers' creation; the host callbacks 24, 26, 27 and 28 are made on the
// calling thread (26 inside the stream start, with the lock held), 25 on the
// renderer's worker. A callback must not tear the client down from inside.
// Release (and the destructor) stop every stage and join their workers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kelcast/IByodClient.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/WinTypes.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class KelMediaVideoReversePusher;
class KelVideoStreamDecoder;
class KelVideoStreamRenderer;
class KelMediaAudioByodPusher;
class KelAudioStreamDecoder;
class KelAudioStreamPlayer;

class ByodClient : public IByodClient {
 public:
  ByodClient(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session);
  ~ByodClient() override;
  ByodClient(const ByodClient&) = delete;
  ByodClient& operator=(const ByodClient&) = delete;

  void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) override;
  void GetByodDeviceList() override;
  void ByodStart(bool isVideo, bool switching, SDK_Byod::ByodDeviceInfo device) override;
  void ByodStop(bool isVideo, int reason) override;
  void ByodDisConnect() override;
  void Release();

  // What arrives, as it arrives (a host's recorder): each H.264 access unit
  // of the camera and each AAC frame of the microphone, on their decoders'
  // threads, the bytes valid during the call only. Before the first ByodStart.
  using VideoUnitObserver =
      std::function<void(const uint8_t* unit, int size, uint32_t timestamp, bool key)>;
  using AudioFrameObserver = std::function<void(const uint8_t* frame, int size, uint32_t timestamp)>;
  void SetStreamObservers(VideoUnitObserver video, AudioFrameObserver audio);

  // "%08X%04X%04x%02X..." of the GUID: 32 characters.
  static std::string FormatSessionId(const GUID& guid);
  // The local source name of the microphone `deviceName` (where a virtual
  // microphone back end is chosen, KelVirtualMicrophoneFactory).
  static std::string VirtualMicrophoneName(const std::string& deviceName);

  // Test views.
  std::string SessionId() const;
  bool CameraRunning() const;
  bool MicrophoneRunning() const;
  KelVideoStreamRenderer* Renderer() const;
  KelAudioStreamPlayer* Player() const;

 private:
  bool NeedGenerateGuid(bool);
  void SendControlCmd(int code, int kind, int value);
  void HandleVerification(const std::shared_ptr<SDK_Byod::VerificationResponseMessage>& answer);
  void StartCamera(const SDK_Byod::VerificationResponseMessage& answer);
  void StartMicrophone(const SDK_Byod::VerificationResponseMessage& answer);
  void ReleaseCamera();      // lock_ held
  void ReleaseMicrophone();  // lock_ held
  bool Send(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void SessionAddress(sockaddr* clientAddress, std::string* ip) const;

  IKelMediaStreamPlayClient* client_;
  KelMediaPlaySession* session_;
  KelMediaVideoReversePusher* videoReceiver_ = nullptr;  // lock_
  std::shared_ptr<KelVideoStreamDecoder> videoDecoder_;
  std::shared_ptr<KelVideoStreamRenderer> videoRenderer_;
  KelMediaAudioByodPusher* audioReceiver_ = nullptr;     // lock_
  std::shared_ptr<KelAudioStreamDecoder> audioDecoder_;
  std::shared_ptr<KelAudioStreamPlayer> audioPlayer_;
  mutable std::recursive_mutex lock_;
  std::string sessionId_;  // lock_
  std::shared_ptr<SDK_Byod::VerificationResponseMessage> verification_;
  int cameraPassThrough_ = 1;
  bool cameraStartPending_ = true;
  bool microphoneStartPending_ = true;
  std::string microphoneName_;  // lock_; the last microphone asked for
  VideoUnitObserver videoObserver_;  // written before the first start
  AudioFrameObserver audioObserver_;
};

}  // namespace kelcast
