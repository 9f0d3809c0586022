#include "casting/KelCastChain.h"

#include <algorithm>

#include "audio/KelMediaAudioEncoder.h"
#include "audio/KelMediaAudioPusher.h"
#include "audio/KelMediaAudioRecorder.h"
#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/KelPlatform.h"
#include "video/KelMediaVideoCapturer.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"
#include "video/KelMediaVideoTranscoder.h"

namespace kelcast {

namespace {
// A shorter stall limit would give up connections that only hiccup.
constexpr int kMinStallTimeoutMs = 100;
}  // namespace

void KelCastChain::RecorderRelease::operator()(KelMediaAudioRecorder* recorder) const {
  recorder->Release();
}

KelCastChain::KelCastChain(IKelMediaStreamPlayClient* client,
                           IKelMediaConnectionClient* connectionClient)
    : m_client(client), m_connectionClient(connectionClient) {}

KelCastChain::~KelCastChain() { Release(); }

void KelCastChain::BuildVideoPusher(uint16_t port, const sockaddr& receiver,
                                    const std::optional<std::function<void()>>& statusCallback,
                                    std::optional<bool> extendScreen) {
  if (m_videoPusher) return;
  m_videoPusher = std::make_unique<KelMediaVideoPusher>(port, receiver, m_client);
  if (statusCallback) m_videoPusher->SetTcpStatusCallback(*statusCallback);
  if (extendScreen) m_videoPusher->SetExtendScreen(*extendScreen);
  WatchConnection(*m_videoPusher, IKelMediaConnectionClient::MEDIA_VIDEO);
}

template <typename Pusher>
void KelCastChain::WatchConnection(Pusher& pusher,
                                   IKelMediaConnectionClient::MediaStream stream) const {
  IKelMediaConnectionClient* observer = m_connectionClient;
  if (!observer) return;
  pusher.SetStallTimeoutMs(std::max(kMinStallTimeoutMs, observer->MediaStallTimeoutMs()));
  // The pusher's thread is joined before the chain goes, so the report
  // needs nothing of the chain.
  pusher.SetLossCallback([observer, stream](IKelMediaConnectionClient::LossReason reason) {
    observer->OnMediaConnectionLost(stream, reason);
  });
  pusher.SetReadyCallback([observer, stream] { observer->OnMediaConnectionReady(stream); });
}

void KelCastChain::BuildVideoEncoder(int nominalFps) {
  if (m_videoEncoder) return;
  m_videoEncoder = std::make_unique<KelMediaVideoEncoder>();
  m_videoEncoder->SetNominalFps(nominalFps);
  m_videoEncoder->SetListener(m_videoPusher.get());
}

bool KelCastChain::BuildTranscoder() {
  if (m_transcoder) return false;
  m_transcoder = std::make_unique<KelMediaVideoTranscoder>();
  m_transcoder->SetListener(m_videoEncoder.get());
  return true;
}

void KelCastChain::BuildCapturer(const CapturerSettings& settings) {
  m_capturer =
      std::make_unique<KelMediaVideoCapturer>(m_client, KelPlatform::Windows().GetDesktopWindow());
  if (settings.withFps && settings.desireFps > 0) {
    m_capturer->SetDesireFps(settings.sdkVersion, settings.keepSending, settings.desireFps);
  }
  if (settings.withPrivacy) m_capturer->SetPrivacyFilterWindowsVertor(settings.privacyWindows);
  m_capturer->SetCursorVisible(settings.cursorVisible);
  m_capturer->SetWindowInfo();
  m_capturer->SetListener(m_transcoder.get());
  m_capturerFresh = true;
  m_capturerPrivacyDue = settings.withPrivacy;
}

void KelCastChain::PrepareNewCapturer(bool hideApp) {
  if (!m_capturerFresh) return;
  m_capturerFresh = false;
  m_capturer->PrepareCapture();
  // Last: from the second capturer of the process on, the privacy switch
  // starts the capture thread at once, and a thread that starts before the
  // capture type is set opens its desktop back end on an empty rectangle and
  // never captures.
  if (m_capturerPrivacyDue) m_capturer->SetPrivacySwitch(hideApp);
  m_capturerPrivacyDue = false;
}

void KelCastChain::BuildAudioChain(uint16_t port, const sockaddr& receiver) {
  if (!m_audioPusher) {
    m_audioPusher = std::make_unique<KelMediaAudioPusher>(port, receiver);
    WatchConnection(*m_audioPusher, IKelMediaConnectionClient::MEDIA_AUDIO);
  }
  if (!m_audioEncoder) m_audioEncoder = std::make_unique<KelMediaAudioEncoder>(m_audioPusher.get());
  if (!m_audioRecorder) m_audioRecorder.reset(new KelMediaAudioRecorder(m_audioEncoder.get()));
}

void KelCastChain::Start() {
  // Each stage on its own: one that already runs (a capturer that a privacy
  // switch started) must not keep the others from starting.
  auto start = [](Thread* stage, const char* name) {
    if (stage && !stage->Start()) KEL_LOG(1) << name << " already runs";
  };
  // A capturer that already runs (a privacy switch started it) has filled
  // the transcoder's queue with pictures stamped against an older time base:
  // they are dropped, once so that its blocked push returns and the new time
  // base can be set, and again for what it pushed meanwhile (setting the
  // time base waits for the capture pass under way).
  const bool capturing = m_transcoder && m_capturer && m_capturer->Running();
  if (capturing) m_transcoder->ClearFrames();
  start(m_videoPusher.get(), "video pusher");
  start(m_audioPusher.get(), "audio pusher");
  start(m_videoEncoder.get(), "video encoder");
  start(m_audioEncoder.get(), "audio encoder");
  const int64_t timeBase = MediaClock::NowMs();
  if (m_capturer) m_capturer->SetCaptureTimeBase(timeBase);
  if (capturing) m_transcoder->ClearFrames();
  start(m_transcoder.get(), "transcoder");
  start(m_capturer.get(), "capturer");
  if (m_audioRecorder) {
    m_audioRecorder->SetTimeBase(timeBase);
    start(m_audioRecorder.get(), "audio recorder");
  }
}

void KelCastChain::Release() {
  if (m_videoPusher) m_videoPusher->Stop();
  if (m_audioPusher) m_audioPusher->Stop();
  if (m_videoEncoder) m_videoEncoder->Stop();
  if (m_audioEncoder) m_audioEncoder->Stop();
  if (m_transcoder) m_transcoder->Stop();
  if (m_capturer) {
    m_capturer->StopWorking();
    m_capturer->StopCapture(true);
    m_capturer->Stop();
  }
  if (m_audioRecorder) m_audioRecorder->Stop();

  m_videoPusher.reset();
  m_audioPusher.reset();
  m_videoEncoder.reset();
  m_audioEncoder.reset();
  m_transcoder.reset();
  m_capturer.reset();
  m_capturerFresh = false;
  m_capturerPrivacyDue = false;
  m_audioRecorder.reset();
}

}  // namespace kelcast
