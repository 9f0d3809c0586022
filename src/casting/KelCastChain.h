// The casting service's two chains, built back to front and each stage wired
// to the next: video capturer -> transcoder -> encoder -> pusher, audio
// recorder -> encoder -> pusher. The one place that creates, starts, stops
// and releases them; it owns every stage.
//
// Owner: the service. Not locked: the owner serialises every call (the
// service's chain lock), and the stage pointers it hands out are valid until
// the next Release. Build* leave a stage that exists alone, so a rebuild
// fills in only what a Release or a lost connection took away.
//
// Threads: the stages run their own; Release stops them front to back, each
// stop aborting the stage's own queue, so the stage before it, blocked on a
// full queue, returns, and joins them. A pusher built here reports the end of
// its connection to the host's loss interface on the pusher's thread, with
// nothing of the chain held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kelcast/IKelMediaConnectionClient.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/WinTypes.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class KelMediaAudioEncoder;
class KelMediaAudioPusher;
class KelMediaAudioRecorder;
class KelMediaVideoCapturer;
class KelMediaVideoEncoder;
class KelMediaVideoPusher;
class KelMediaVideoTranscoder;

class KelCastChain {
 public:
  // What a new capturer starts with.
  struct CapturerSettings {
    // The receiver's frame-rate wish, applied when `withFps` and desireFps > 0.
    bool withFps = false;
    int sdkVersion = 0;
    bool keepSending = true;
    int desireFps = 0;
    // The privacy window list, and whether PrepareNewCapturer applies the
    // privacy switch.
    bool withPrivacy = false;
    std::vector<int> privacyWindows;
    bool cursorVisible = true;
  };

  // `connectionClient` may be null (the host takes no loss reports).
  KelCastChain(IKelMediaStreamPlayClient* client, IKelMediaConnectionClient* connectionClient);
  ~KelCastChain();  // Release
  KelCastChain(const KelCastChain&) = delete;
  KelCastChain& operator=(const KelCastChain&) = delete;

  // `statusCallback` goes to the pusher when given; `extendScreen` sets its
  // extended-screen flag when given.
  void BuildVideoPusher(uint16_t port, const sockaddr& receiver,
                        const std::optional<std::function<void()>>& statusCallback,
                        std::optional<bool> extendScreen);
  void BuildVideoEncoder(int nominalFps);
  // True when it built one.
  bool BuildTranscoder();
  void BuildCapturer(const CapturerSettings& settings);
  // PrepareCapture and the privacy switch of a capturer just built, once the
  // owner has set its capture type; nothing for an older one.
  void PrepareNewCapturer(bool hideApp);
  void BuildAudioChain(uint16_t port, const sockaddr& receiver);

  // Starts every stage built, back to front, on one time base taken now.
  void Start();
  // Stops and deletes every stage.
  void Release();

  KelMediaVideoCapturer* Capturer() const { return m_capturer.get(); }
  KelMediaVideoTranscoder* Transcoder() const { return m_transcoder.get(); }
  KelMediaVideoEncoder* VideoEncoder() const { return m_videoEncoder.get(); }
  KelMediaVideoPusher* VideoPusher() const { return m_videoPusher.get(); }
  KelMediaAudioRecorder* AudioRecorder() const { return m_audioRecorder.get(); }
  KelMediaAudioEncoder* AudioEncoder() const { return m_audioEncoder.get(); }
  KelMediaAudioPusher* AudioPusher() const { return m_audioPusher.get(); }

 private:
  // The recorder is reference counted: the audio system may still hold it
  // for a moment, so it is released, not deleted.
  struct RecorderRelease {
    void operator()(KelMediaAudioRecorder* recorder) const;
  };

  // Hands a new pusher the host's loss report and stall time, when the host
  // takes them.
  template <typename Pusher>
  void WatchConnection(Pusher& pusher, IKelMediaConnectionClient::MediaStream stream) const;

  IKelMediaStreamPlayClient* const m_client;
  IKelMediaConnectionClient* const m_connectionClient;
  // Each stage holds a plain pointer to the next one, so they are declared
  // (and destroyed) in chain order; Release stops them first anyway.
  std::unique_ptr<KelMediaVideoCapturer> m_capturer;
  std::unique_ptr<KelMediaVideoTranscoder> m_transcoder;
  std::unique_ptr<KelMediaVideoEncoder> m_videoEncoder;
  std::unique_ptr<KelMediaVideoPusher> m_videoPusher;
  std::unique_ptr<KelMediaAudioRecorder, RecorderRelease> m_audioRecorder;
  std::unique_ptr<KelMediaAudioEncoder> m_audioEncoder;
  std::unique_ptr<KelMediaAudioPusher> m_audioPusher;
  bool m_capturerFresh = false;       // built, PrepareCapture still due
  bool m_capturerPrivacyDue = false;  // and its privacy switch
};

}  // namespace kelcast
