#include "casting/KelMediaStreamPlayService.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "audio/KelMediaAudioEncoder.h"
#include "audio/KelMediaAudioPusher.h"
#include "audio/KelMediaAudioRecorder.h"
#include "casting/KelCastBitrate.h"
#include "casting/KelCastKeyboard.h"
#include "casting/KelMirrorStatus.h"
#include "frame/KelLog.h"
#include "frame/KelTimer.h"
#include "frame/MediaClock.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "kelcast/TcpConnection.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkMessage.h"
#include "kelcast/message/SdkSession.h"
#include "platform/KelPlatform.h"
#include "platform/ctcp/CtcpController.h"
#include "platform/keltools/ExtendScreenMonitor.h"
#include "platform/keltools/KelConfigSys.h"
#include "platform/kelutils/DisplaySetting.h"
#include "platform/kelutils/KelPPTHelper.h"
#include "platform/net/KelSockAddress.h"
#include "platform/remotecontrol/RemoteControlClient.h"
#include "video/KelCastWindow.h"
#include "video/KelMediaVideoCapturer.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"
#include "video/KelMediaVideoTranscoder.h"
#include "video/KelScreenOrienMonitor.h"

namespace {

// Process-wide copies of the last accepted answer, for ReConnectPlay.
std::atomic<int32_t> lastServerWidth{0};
std::atomic<int32_t> lastServerHeight{0};
std::atomic<uint16_t> lastVideoPort{65535};
std::atomic<uint16_t> lastAudioPort{65535};

std::atomic<int64_t> g_startTimeoutMs{KelMediaStreamPlayService::kStartTimeoutMs};

// Receiver versions from this one on speak congestion control.
constexpr int kCtcpVersion = 63;
constexpr int kWorkerPassMs = 600;
// A shorter stall limit would give up connections that only hiccup.
constexpr int kMinStallTimeoutMs = 100;
// How often a worker waiting for m_mutex looks whether it was told to stop.
constexpr auto kWorkerLockSlice = std::chrono::milliseconds(50);

namespace Cmd {
constexpr int8_t kCastRequest = 101;
constexpr int8_t kStartAnswer = 102;
constexpr int8_t kStreamQuit = 103;
constexpr int8_t kDisplaySize = 105;
constexpr int8_t kTouchAnswer = 106;
constexpr int8_t kKeyboard = 108;
constexpr int8_t kPptOperate = 110;
constexpr int8_t kPreview = 111;
constexpr int8_t kRelease = 112;
constexpr int8_t kKeyFrame = 113;
}  // namespace Cmd

constexpr uint8_t kGroupSession = 1;
constexpr uint8_t kGroupAVStream = 6;

uint32_t NewSequence() { return Kel::Singleton<Sequencer>::GetInstance()->CreateSequence(); }

template <typename T>
std::shared_ptr<T> MakeMessage(uint8_t group, uint8_t command) {
  auto message = std::make_shared<T>();
  message->group = group;
  message->command = command;
  message->sequence = NewSequence();
  return message;
}

RECT ScreenRect() {
  int width = 0, height = 0;
  DisplaySetting::GetReslution(width, height);
  return RECT{0, 0, width, height};
}

}  // namespace

// The controller keeps the bitrate callback after the service is gone; the
// callback reaches the service only through this guard, which the destructor
// clears (waiting for a callback that runs at that moment).
struct KelMediaStreamPlayService::CallbackGuard {
  std::mutex mutex;
  KelMediaStreamPlayService* service = nullptr;  // guarded by mutex
};

KelMediaStreamPlayService::KelMediaStreamPlayService(IKelMediaStreamPlayClient* client,
                                                     KelMediaPlaySession* session)
    : m_client(client),
      m_connectionClient(dynamic_cast<IKelMediaConnectionClient*>(client)),
      m_session(session),
      m_touchBack(client, session),
      m_callbackGuard(std::make_shared<CallbackGuard>()) {
  m_extendMode.store(KelConfigSys::GetExtendScreenVaule() > 0);
  m_extendMonitor = new ExtendScreenMonitor();
  m_startTimer = new KelUtils::KelTimer(g_startTimeoutMs.load(), [this] { OnStartRequestTimeout(); });
  m_callbackGuard->service = this;
  Thread::Start();
}

KelMediaStreamPlayService::~KelMediaStreamPlayService() {
  Release();
  {
    std::lock_guard<std::mutex> lock(m_callbackGuard->mutex);
    m_callbackGuard->service = nullptr;
  }
  Stop();
  delete m_startTimer;
  m_startTimer = nullptr;
  delete m_extendMonitor;
  m_extendMonitor = nullptr;
}

void KelMediaStreamPlayService::SetStartTimeoutForTest(int64_t milliseconds) {
  g_startTimeoutMs.store(milliseconds > 0 ? milliseconds : kStartTimeoutMs);
}

int KelMediaStreamPlayService::LastServerWidth() { return lastServerWidth.load(); }
int KelMediaStreamPlayService::LastServerHeight() { return lastServerHeight.load(); }
uint16_t KelMediaStreamPlayService::LastVideoPort() { return lastVideoPort.load(); }
uint16_t KelMediaStreamPlayService::LastAudioPort() { return lastAudioPort.load(); }

void KelMediaStreamPlayService::RegisterTcpStatusCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(m_privacyMutex);
  m_tcpStatusCallback = std::move(callback);
}

bool KelMediaStreamPlayService::Send(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) const {
  if (!m_session) return false;
  if (!m_session->SendMessage(message)) {
    KEL_LOG(2) << "sending command " << int(message->command) << " failed";
    return false;
  }
  return true;
}

sockaddr KelMediaStreamPlayService::ReceiverAddress() const {
  sockaddr address{};
  TcpConnection* connection = m_session ? m_session->GetTcpConnection() : nullptr;
  if (connection) address = KelSockAddress::ToSockaddr(connection->GetClientAddr());
  return address;
}

std::string KelMediaStreamPlayService::ReceiverIp() const {
  TcpConnection* connection = m_session ? m_session->GetTcpConnection() : nullptr;
  return connection ? connection->GetIP() : std::string();
}

// ------------------------------------------------------------ dispatch

void KelMediaStreamPlayService::TryParse(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  if (!message) return;
  switch (static_cast<int8_t>(message->command)) {
    case Cmd::kCastRequest:
      castWindow.store(0);
      Start(true, 1);
      break;
    case Cmd::kStartAnswer:
      ProcessRespStart(message);
      break;
    case Cmd::kStreamQuit:
      ProcessStreamQuit(message);
      break;
    case Cmd::kDisplaySize:
      ProcessDisplaySize(message);
      break;
    case Cmd::kTouchAnswer:
      ProcessRespOpenTouchBack(message);
      break;
    case Cmd::kKeyboard:
      m_keyboard.LaunchOnScreenKeyboard();
      break;
    case Cmd::kPptOperate:
      if (auto key = std::dynamic_pointer_cast<SDK_AVStream::PptOperateMessage>(message)) {
        KelCastKeyboard::PresentationKey(key->key);
      }
      break;
    case Cmd::kPreview:
      ProcessPreview(message);
      break;
    case Cmd::kRelease:
      Release();
      break;
    case Cmd::kKeyFrame: {
      Lock lock(m_mutex);
      if (m_videoEncoder) m_videoEncoder->RequestKeyFrame();
      break;
    }
    default:
      break;  // 104, 107, 109 and everything outside 101..113
  }
}

void KelMediaStreamPlayService::ProcessStreamQuit(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  auto quit = std::dynamic_pointer_cast<SDK_Message::CloseResponseMessage>(message);
  if (!quit) return;
  Lock lock(m_mutex);
  KEL_LOG(2) << "Stream quit reason:" << quit->reason;
  if (m_client) m_client->OnStreamQuit(quit->reason);
}

void KelMediaStreamPlayService::ProcessDisplaySize(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  auto size = std::dynamic_pointer_cast<SDK_AVStream::DisplaySizeMessage>(message);
  if (!size) return;
  int32_t width = size->width;
  int32_t height = size->height;
  if (width & 1) --width;
  if (height & 1) --height;
  m_serverWidth.store(width);
  m_serverHeight.store(height);
  lastServerWidth.store(width);
  lastServerHeight.store(height);
  const int version = static_cast<int8_t>(size->version);
  KEL_LOG(2) << "Receice resolving width: " << size->width << ", height: " << size->height
             << " ,caculation width: " << width << " ,height: " << height << ","
             << (size->keepSending ? 1 : 0) << "," << size->desireFps << "," << version;
  m_sdkVersion.store(version);
  m_keepSending.store(size->keepSending != 0);
  m_desireFps.store(size->desireFps);

  Lock lock(m_mutex);
  if (m_capturer) m_capturer->SetDesireFps(version, size->keepSending != 0, size->desireFps);
  if (m_videoEncoder) m_videoEncoder->SetNominalFps(NominalFps());
  if (width > 0 && height > 0) {
    if (m_videoEncoder) m_videoEncoder->RequestKeyFrame();
    if (m_transcoder) m_transcoder->SetServerDisplaySize(width, height);
    if (m_client) m_client->OnDisplaySizeChanged(width, height);
  }
}

// ------------------------------------------------------------ start handshake

bool KelMediaStreamPlayService::Start(bool noTimeout, AuthorizeMode mode) {
  int32_t expected = Idle;
  if (m_state.compare_exchange_strong(expected, Requesting)) {
    try {
      KelConfigSys::SetScreensAver(true);
      KEL_LOG(1) << "set SystemParametersInfo";
    } catch (...) {
    }
    if (!noTimeout) m_startTimer->Start();
    return SendStartRequest(0, mode);
  }
  if (m_previewRequested.exchange(false)) {
    if (m_client) m_client->OnStreamQuit(1);
    m_startTimer->Start();
    return SendStartRequest(0, mode);
  }
  KEL_LOG(1) << "It has been requesting already";
  return false;
}

bool KelMediaStreamPlayService::StartOccupy() {
  int32_t expected = Idle;
  if (m_state.compare_exchange_strong(expected, Requesting)) {
    m_startTimer->Start();
    return SendStartRequest(1, 1);
  }
  KEL_LOG(1) << "It has been requesting already";
  return false;
}

bool KelMediaStreamPlayService::SendStartRequest(int occupy, AuthorizeMode mode) {
  if (StreamWorking()) return false;
  auto request = MakeMessage<SDK_AVStream::DisplayModeMessage>(kGroupAVStream, 2);
  m_startSeq.exchange(request->sequence);
  request->sequence = m_startSeq.load();
  request->occupy = occupy;
  request->authorizeMode = mode;
  Send(request);
  return true;
}

void KelMediaStreamPlayService::OnStartRequestTimeout() {
  KEL_LOG(2) << "Start Stream Request Timeout";
  m_state.exchange(Idle);
  m_startSeq.exchange(0);
  m_startTimer->Stop();
  if (m_client) m_client->OnStartFailed(1);
}

void KelMediaStreamPlayService::ProcessRespStart(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  // 0 is "no request pending" (the sequencer never gives it), so an answer
  // numbered 0 is as late as any other.
  const uint32_t pending = m_startSeq.load();
  if (pending == 0 || message->sequence != pending) {
    EndPushingStreamAndNotifyServer();
    return;
  }
  const HWND window = castWindow.load();
  if (IsRealCastWindow(window) && (!KelPlatform::Windows().IsWindow(window) ||
                                   !KelPlatform::Windows().IsWindowVisible(window))) {
    KEL_LOG(1) << "Window was closed while waiting";
    EndPushingStreamAndNotifyServer();
    if (m_client) m_client->OnCastWindowClosed();
    return;
  }
  auto ports = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(message);
  if (!ports) {
    KEL_LOG(3) << "The response of start share screen parse error";
    return;
  }
  switch (ports->result) {
    case 1:
      break;
    case -100:
      Release();
      if (m_client) m_client->OnStartFailed(1);
      return;
    case -101:
      Release();
      if (m_client) m_client->OnStartRefused101();
      EndPushingStreamAndNotifyServer();
      return;
    case -102:
      Release();
      if (m_client) m_client->OnStartRefused102();
      return;
    case -103:
      Release();
      if (m_client) m_client->OnStartRefused103();
      return;
    default:
      KEL_LOG(3) << "The response of start share screen parse error";
      return;
  }

  const uint16_t videoPort = static_cast<uint16_t>(ports->videoPort & 0xffff);
  const uint16_t audioPort = static_cast<uint16_t>(ports->audioPort & 0xffff);
  lastVideoPort.store(videoPort);
  lastAudioPort.store(audioPort);
  m_previewMode.store(false);
  const RECT screen = ScreenRect();

  Lock lock(m_mutex);
  m_videoPort = videoPort;
  m_audioPort = audioPort;
  const RECT extended = ApplyExtendScreen();
  BuildVideoPusher(m_videoPort, true, true);
  BuildVideoEncoder();

  CtcpController& controller = CtcpController::GetInstance();
  controller.SetIsSupportCtcp(ports->version >= kCtcpVersion);
  m_ctcpPort.store(ports->ctcpPort);
  controller.InitCtcp(ports->ctcpPort, ReceiverIp());
  SetUpCongestionControl();

  BuildTranscoder();
  m_transcoder->SetServerDisplaySize(m_serverWidth.load(), m_serverHeight.load());
  if (!m_capturer) {
    BuildCapturer(true, true);
  }
  m_capturer->SetCaptureType(m_extendMode.load(), screen, extended);
  PrepareNewCapturer();
  m_capturer->SetPreviewMode(false);
  BuildAudioChain(m_audioPort);
  if (m_client) m_client->OnStreamReady();
}

RECT KelMediaStreamPlayService::ApplyExtendScreen() {
  const RECT extended =
      m_extendMonitor->GetPrimaryOrExtendScreenResolution(ExtendScreenMonitor::kExtendScreen);
  ConfigureExtendScreenExe();
  SwitchExtendScreen(m_extendMode.load());
  return extended;
}

void KelMediaStreamPlayService::ConfigureExtendScreenExe() {
  const bool extend = m_extendMode.load();
  KelConfigSys::SetExtendScreen(extend, static_cast<int>(castWindow.load()));
  if (castWindow.load() != 1 && extend) {
    KelConfigSys::StartExtendScreenExe();
  } else {
    KelConfigSys::CloseExtendScreenExe();
  }
}

void KelMediaStreamPlayService::BuildVideoPusher(uint16_t port, bool withStatusCallback,
                                                 bool withExtendFlag) {
  if (m_videoPusher) return;
  m_videoPusher = new KelMediaVideoPusher(port, ReceiverAddress(), m_client);
  if (withStatusCallback) {
    std::lock_guard<std::mutex> lock(m_privacyMutex);
    m_videoPusher->SetTcpStatusCallback(m_tcpStatusCallback);
  }
  if (withExtendFlag) m_videoPusher->SetExtendScreen(m_extendMode.load());
  WatchConnection(m_videoPusher, IKelMediaConnectionClient::MEDIA_VIDEO);
}

template <typename Pusher>
void KelMediaStreamPlayService::WatchConnection(
    Pusher* pusher, IKelMediaConnectionClient::MediaStream stream) const {
  IKelMediaConnectionClient* observer = m_connectionClient;
  if (!observer) return;
  pusher->SetStallTimeoutMs(std::max(kMinStallTimeoutMs, observer->MediaStallTimeoutMs()));
  // The pusher's thread is joined before the service goes, so the report
  // needs nothing of the service.
  pusher->SetLossCallback([observer, stream](IKelMediaConnectionClient::LossReason reason) {
    observer->OnMediaConnectionLost(stream, reason);
  });
  pusher->SetReadyCallback([observer, stream] { observer->OnMediaConnectionReady(stream); });
}

void KelMediaStreamPlayService::BuildVideoEncoder() {
  if (m_videoEncoder) return;
  m_videoEncoder = new KelMediaVideoEncoder();
  m_videoEncoder->SetNominalFps(NominalFps());
  m_videoEncoder->SetListener(m_videoPusher);
}

int KelMediaStreamPlayService::NominalFps() const {
  // The rate the capturer runs at once the receiver asked for one (the
  // capturer's interval bounds of 5 to 500 ms); 0 while none applies.
  const int fps = m_desireFps.load();
  if (m_sdkVersion.load() <= 66 || !m_keepSending.load() || fps <= 0) return 0;
  return std::min(200, std::max(2, fps));
}

void KelMediaStreamPlayService::BuildTranscoder() {
  if (m_transcoder) return;
  m_transcoder = new KelMediaVideoTranscoder();
  m_transcoder->SetListener(m_videoEncoder);
}

void KelMediaStreamPlayService::BuildCapturer(bool withFps, bool withPrivacy) {
  m_capturer = new KelMediaVideoCapturer(m_client, KelPlatform::Windows().GetDesktopWindow());
  if (withFps && m_desireFps.load() > 0) {
    m_capturer->SetDesireFps(m_sdkVersion.load(), m_keepSending.load(), m_desireFps.load());
  }
  if (withPrivacy) {
    std::vector<int> windows;
    {
      std::lock_guard<std::mutex> lock(m_privacyMutex);
      windows = m_privacyWindows;
    }
    m_capturer->SetPrivacyFilterWindowsVertor(windows);
  }
  m_capturer->SetCursorVisible(m_cursorVisible.load());
  m_capturer->SetWindowInfo();
  m_capturer->SetListener(m_transcoder);
  m_capturerFresh = true;
  m_capturerPrivacyDue = withPrivacy;
}

void KelMediaStreamPlayService::PrepareNewCapturer() {
  if (!m_capturerFresh) return;
  m_capturerFresh = false;
  m_capturer->PrepareCapture();
  // Last: from the second capturer of the process on, the privacy switch
  // starts the capture thread at once, and a thread that starts before the
  // capture type is set opens its desktop back end on an empty rectangle and
  // never captures.
  if (m_capturerPrivacyDue) m_capturer->SetPrivacySwitch(m_privacyHideApp.load());
  m_capturerPrivacyDue = false;
}

void KelMediaStreamPlayService::BuildAudioChain(uint16_t port) {
  if (!m_audioPusher) {
    m_audioPusher = new KelMediaAudioPusher(port, ReceiverAddress());
    WatchConnection(m_audioPusher, IKelMediaConnectionClient::MEDIA_AUDIO);
  }
  if (!m_audioEncoder) m_audioEncoder = new KelMediaAudioEncoder(m_audioPusher);
  if (!m_audioRecorder) m_audioRecorder = new KelMediaAudioRecorder(m_audioEncoder);
}

void KelMediaStreamPlayService::SetUpCongestionControl() {
  CtcpController& controller = CtcpController::GetInstance();
  std::weak_ptr<CallbackGuard> guard = m_callbackGuard;
  controller.SetCtcpChangeBitrateCallback([guard](int rate) {
    auto alive = guard.lock();
    if (!alive) return;
    std::lock_guard<std::mutex> lock(alive->mutex);
    if (alive->service) alive->service->CtcpChangeBitrateCallback(rate);
  });
  const bool adaptive = controller.GetIsSupportCtcp() && KelConfigSys::GetHDMode() == L"AUTO";
  if (adaptive) {
    controller.TcpConnect();
    SendCtcpPortMessage();
  }
  if (m_videoPusher) m_videoPusher->SetCtcpEnabled(adaptive);
}

bool KelMediaStreamPlayService::StartStream() {
  // Disarm before the lock as well: a time-out whose host callback waits for
  // m_mutex would otherwise never let the Stop below return.
  m_startTimer->Stop();
  Lock lock(m_mutex);
  RemoteControlClient::Instace()->SetVAudioDefault();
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
  start(m_videoPusher, "video pusher");
  start(m_audioPusher, "audio pusher");
  start(m_videoEncoder, "video encoder");
  start(m_audioEncoder, "audio encoder");
  const int64_t timeBase = MediaClock::NowMs();
  if (m_capturer) m_capturer->SetCaptureTimeBase(timeBase);
  if (capturing) m_transcoder->ClearFrames();
  start(m_transcoder, "transcoder");
  start(m_capturer, "capturer");
  if (m_audioRecorder) {
    m_audioRecorder->SetTimeBase(timeBase);
    start(m_audioRecorder, "audio recorder");
  }
  m_startTimer->Stop();
  m_state.exchange(Working);
  if (!m_previewMode.load()) {
    ChangeOrientation(KelScreenOrienMonitor::GetOrientaion());
    SendPPTMode(KelPPTHelper::IsPPTShowing(m_extendMode.load()));
  }
  if (m_extendMode.load() && !m_pptWatchRunning.load()) RestartWorker();
  return true;
}

void KelMediaStreamPlayService::RestartWorker() {
  // The loop clears m_pptWatchRunning just before it returns: a thread that
  // is still ending is joined first.
  if (!Thread::Start()) {
    Thread::Stop();
    Thread::Start();
  }
  KEL_LOG(1) << "Restart thread work";
}

// ------------------------------------------------------------ pause, resume

bool KelMediaStreamPlayService::Pause() {
  m_paused.store(true);
  Lock lock(m_mutex);
  if (!m_capturer) return false;
  KEL_LOG(1) << "Pause";
  SendPlayTypeToServer(0);
  if (m_audioPusher) m_audioPusher->Pause();
  if (m_videoPusher) m_videoPusher->SetPaused(true);
  m_capturer->Pause();
  return true;
}

bool KelMediaStreamPlayService::Resume() {
  {
    Lock lock(m_mutex);
    if (!m_capturer) return false;
    KEL_LOG(1) << "Resume";
    if (m_audioPusher) m_audioPusher->Resume();
    if (m_videoPusher) m_videoPusher->SetPaused(false);
    m_capturer->Resume();
  }
  if (m_paused.load()) {
    Thread::Sleep(1000);
    KEL_LOG(1) << "Resume wait";
  }
  m_paused.store(false);
  SendPlayTypeToServer(1);
  return true;
}

void KelMediaStreamPlayService::SendPlayTypeToServer(int type) {
  {
    Lock lock(m_mutex);
    if (!m_videoEncoder) return;
  }
  auto message = MakeMessage<SDK_Session::FlexibleMessage>(kGroupSession, 66);
  message->text = KelMirrorStatus::Json(type, m_session ? m_session->GetPcIdentifier() : "");
  Send(message);
}

// ------------------------------------------------------------ end, release

bool KelMediaStreamPlayService::EndPushingStreamAndNotifyServer() {
  Send(MakeMessage<SDK_Message::MessageHeader>(kGroupAVStream, 3));
  Release();
  return true;
}

void KelMediaStreamPlayService::EndStream() { Release(); }

void KelMediaStreamPlayService::Release() {
  KEL_LOG(1) << "Release";
  // Tell the worker before taking the lock: it gives up waiting for m_mutex
  // once told, so the Stop below never waits for a worker that waits for us.
  StopWorking();
  StopBlocking();
  m_startTimer->Stop();
  Lock lock(m_mutex);
  Stop();
  RemoteControlClient::Instace()->RestoreDefaultAudio();
  CtcpController::GetInstance().StopCtcp();
  DestroyStages();
  m_touchBack.Release();
  m_startTimer->Stop();
  m_state.exchange(Idle);
}

void KelMediaStreamPlayService::DestroyStages() {
  // Each stop aborts the stage's own queue, so the stage before it, blocked
  // on a full queue, returns.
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

  delete m_videoPusher;
  m_videoPusher = nullptr;
  delete m_audioPusher;
  m_audioPusher = nullptr;
  delete m_videoEncoder;
  m_videoEncoder = nullptr;
  delete m_audioEncoder;
  m_audioEncoder = nullptr;
  delete m_transcoder;
  m_transcoder = nullptr;
  delete m_capturer;
  m_capturer = nullptr;
  m_capturerFresh = false;
  m_capturerPrivacyDue = false;
  if (m_audioRecorder) {
    // Reference counted: the audio system may still hold it for a moment.
    m_audioRecorder->Release();
    m_audioRecorder = nullptr;
  }
}

void KelMediaStreamPlayService::ReConnectPlay() {
  KEL_LOG(3) << "ReConnectPlay";
  m_previewMode.store(false);
  const RECT screen = ScreenRect();
  Lock lock(m_mutex);
  const RECT extended = ApplyExtendScreen();
  BuildVideoPusher(lastVideoPort.load(), false, false);
  BuildVideoEncoder();
  SetUpCongestionControl();
  if (!m_transcoder) {
    BuildTranscoder();
    m_transcoder->SetServerDisplaySize(lastServerWidth.load(), lastServerHeight.load());
  }
  if (!m_capturer) BuildCapturer(false, false);
  m_capturer->SetCaptureType(m_extendMode.load(), screen, extended);
  PrepareNewCapturer();
  m_capturer->SetPreviewMode(false);
  BuildAudioChain(lastAudioPort.load());
  if (m_client) m_client->OnStreamReady();
}

// ------------------------------------------------------------ worker

void KelMediaStreamPlayService::Stop() {
  Thread::StopWorking();
  Thread::Stop();
}

void KelMediaStreamPlayService::StopBlocking() {
  std::lock_guard<std::mutex> lock(m_wakeMutex);
  m_wake.notify_all();
}

bool KelMediaStreamPlayService::LockForWorker(Lock& lock) const {
  // Tries in slices, so that a stop (which also wakes the wait) is seen.
  while (!lock.try_lock()) {
    std::unique_lock<std::mutex> wait(m_wakeMutex);
    if (m_wake.wait_for(wait, kWorkerLockSlice, [this] { return !Thread::Working(); })) {
      return false;
    }
  }
  return true;
}

void KelMediaStreamPlayService::WorkingFunc() {
  KEL_LOG(1) << "StreamPlayService thread start";
  KelPlatform::Processes().SetThreadPriorityHint(KelThreadPriority::kAboveNormal);
  SendPPTMode(false);
  bool showing = false;
  while (Thread::Working()) {
    m_pptWatchRunning.store(true);
    if (!m_extendMode.load()) {
      SendPPTMode(false);
      break;
    }
    const bool now = KelPPTHelper::IsPPTShowing(true);
    if (now && !showing) {
      SendPPTMode(true);
      showing = true;
      KEL_LOG(1) << "ExtendScreen mode send ppt true";
    } else if (!now && showing) {
      SendPPTMode(false);
      showing = false;
      KEL_LOG(1) << "ExtendScreen mode send ppt false";
    }
    std::unique_lock<std::mutex> wait(m_wakeMutex);
    m_wake.wait_for(wait, std::chrono::milliseconds(kWorkerPassMs), [this] { return !Thread::Working(); });
  }
  KEL_LOG(1) << "StreamPlayService thread end";
  m_pptWatchRunning.store(false);
}

// ------------------------------------------------------------ display controls

bool KelMediaStreamPlayService::ChangeOrientation(eOrientation /*orientation*/) {
  Lock lock(m_mutex);
  if (!StreamWorking() || !m_transcoder) return false;
  // The receiver turns the picture by its own size; the argument is not sent.
  auto message = MakeMessage<SDK_AVStream::DisplayDirectionMessage>(kGroupAVStream, 4);
  message->direction = 1;
  message->pictureWidth = m_transcoder->VisibleWidth();
  message->pictureHeight = m_transcoder->VisibleHeight();
  Send(message);
  if (!m_extendMode.load() && !IsRealCastWindow(castWindow.load())) {
    KEL_LOG(1) << "Current is desktop casting, Change Orientation.";
  } else {
    KEL_LOG(1) << "Current is window casting, not to Change Orientation.";
  }
  if (m_client) m_client->OnOrientationChanged();
  return true;
}

bool KelMediaStreamPlayService::FullScreen(bool on) {
  if (!StreamWorking()) return false;
  auto message = MakeMessage<SDK_Session::FullScreenMessage>(kGroupSession, 5);
  message->fullScreen = on ? 1 : 0;
  Send(message);
  return true;
}

bool KelMediaStreamPlayService::Fill(FillState state) {
  if (!StreamWorking()) return false;
  auto message = MakeMessage<SDK_AVStream::RatioRequestMessage>(kGroupAVStream, 7);
  message->fill = state != 0 ? 1 : 0;
  Send(message);
  return true;
}

void KelMediaStreamPlayService::SendPPTMode(bool showing) const {
  Lock lock(m_mutex, std::defer_lock);
  if (IsCurrentThread()) {
    if (!LockForWorker(lock)) return;
  } else {
    lock.lock();
  }
  if (StreamWorking()) {
    auto message = MakeMessage<SDK_AVStream::PptStatusMessage>(kGroupAVStream, 9);
    message->showing = showing ? 1 : 0;
    Send(message);
    KEL_LOG(1) << "Send mode:" << (showing ? 1 : 0);
    if (m_capturer) m_capturer->SetPPTMode(showing);
  } else if (m_extendMode.load() && m_session) {
    auto message = MakeMessage<SDK_AVStream::PptStatusMessage>(kGroupAVStream, 9);
    message->showing = showing ? 1 : 0;
    Send(message);
    KEL_LOG(1) << "Send entend mode:" << (showing ? 1 : 0);
  }
}

int KelMediaStreamPlayService::SwitchExtendScreen(bool on) {
  m_extendMode.store(on);
  const RECT screen = ScreenRect();
  const RECT extended =
      m_extendMonitor->GetPrimaryOrExtendScreenResolution(ExtendScreenMonitor::kExtendScreen);
  {
    Lock lock(m_mutex);
    if (m_capturer) m_capturer->SetCaptureType(on, screen, extended);
    if (on && !m_pptWatchRunning.load()) RestartWorker();
  }
  if (!on) SendPPTMode(false);
  return 0;
}

void KelMediaStreamPlayService::SetWindowInfo(int window, MirrorType type) {
  castWindow.store(static_cast<HWND>(window));
  m_mirrorType.store(type);
  m_extendMode.store(type == MIRROR_EXTEND_SCREEN);
}

void KelMediaStreamPlayService::CutoverWindowHwnd(int window, MirrorType type) {
  Lock lock(m_mutex);
  if (!m_capturer) return;
  m_mirrorType.store(type);
  castWindow.store(static_cast<HWND>(window));
  m_extendMode.store(type == MIRROR_EXTEND_SCREEN);
  m_capturer->CutoverWindowHwnd(static_cast<HWND>(window), type == MIRROR_EXTEND_SCREEN);
  ConfigureExtendScreenExe();
  SwitchExtendScreen(m_extendMode.load());
  m_touchBack.SetTouch(type != MIRROR_NO_TOUCH);
}

void KelMediaStreamPlayService::SetPrivacyHideAppOn(bool on) {
  KEL_LOG(1) << "SetPrivacyHideAppOn:" << (on ? 1 : 0);
  m_privacyHideApp.store(on);
  Lock lock(m_mutex);
  if (m_capturer) m_capturer->SetPrivacySwitch(on);
}

void KelMediaStreamPlayService::SetPrivacyFilterWindowsVertor(const std::vector<int>& windows) {
  KEL_LOG(1) << "SetPrivacyFilterWindowsVertor";
  {
    std::lock_guard<std::mutex> lock(m_privacyMutex);
    m_privacyWindows = windows;
  }
  Lock lock(m_mutex);
  if (m_capturer) m_capturer->SetPrivacyFilterWindowsVertor(windows);
}

void KelMediaStreamPlayService::SetCursorVisible(bool visible) {
  m_cursorVisible.store(visible);
  Lock lock(m_mutex);
  if (m_capturer) m_capturer->SetCursorVisible(visible);
}

void KelMediaStreamPlayService::SetMirrorToolbarTouch(bool on) {
  if (m_client) m_client->OnMirrorToolbarTouch(on);
}

// ------------------------------------------------------------ touch back

IKelMediaStreamPlayClient::eTbRetCode KelMediaStreamPlayService::OpenTouchBack() {
  return m_touchBack.Open(StreamWorking(), m_previewMode.load(), m_mirrorType.load());
}

bool KelMediaStreamPlayService::CloseTouchBack() {
  return m_touchBack.Close(StreamWorking(), m_mirrorType.load());
}

void KelMediaStreamPlayService::ProcessRespOpenTouchBack(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  m_touchBack.OnAnswer(message, StreamWorking());
}

void KelMediaStreamPlayService::ProcessMouseStateChanged(
    const std::shared_ptr<SDK_Message::MessageHeader>& /*message*/) {
  // The receiver's mouse-state notice carries nothing the service acts on.
}

void KelMediaStreamPlayService::JudgeTouchInfo(double x, double y, long value) {
  m_touchBack.JudgeTouchInfo(x, y, value);
}

// ------------------------------------------------------------ preview

void KelMediaStreamPlayService::ProcessPreview(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  auto preview = std::dynamic_pointer_cast<SDK_AVStream::PreviewDisplayModeMessage>(message);
  if (!preview) {
    KEL_LOG(3) << "the response of start preview screen parse error";
    return;
  }
  m_previewRequested.store(true);
  KEL_LOG(1) << "Receice preview width:" << preview->previewWidth
             << ",height:" << preview->previewHeight;
  m_previewMode.store(true);
  CtcpController::GetInstance().SetIsSupportCtcp(preview->version >= kCtcpVersion);
  const RECT screen = ScreenRect();

  Lock lock(m_mutex);
  const RECT extended =
      m_extendMonitor->GetPrimaryOrExtendScreenResolution(ExtendScreenMonitor::kExtendScreen);
  BuildVideoPusher(static_cast<uint16_t>(preview->previewPort & 0xffff), true, false);
  BuildVideoEncoder();
  BuildTranscoder();
  m_transcoder->SetServerDisplaySize(preview->previewWidth, preview->previewHeight);
  if (!m_capturer) {
    BuildCapturer(false, true);
  } else {
    m_capturer->SetPrivacySwitch(m_privacyHideApp.load());
  }
  m_capturer->SetCaptureType(m_extendMode.load(), screen, extended);
  PrepareNewCapturer();
  m_capturer->SetPreviewMode(true);
  if (m_client) m_client->OnPreviewReady();
}

// ------------------------------------------------------------ bitrate

void KelMediaStreamPlayService::SendCtcpPortMessage() {
  const int port = CtcpController::GetInstance().GetCtcpClientPort();
  if (port == 0) return;
  auto message = MakeMessage<SDK_AVStream::CtcpPortMessage>(kGroupAVStream, 12);
  message->clientPort = port;
  Send(message);
}

void KelMediaStreamPlayService::ChangeBitRate(double level) {
  Lock lock(m_mutex);
  if (!m_videoEncoder) return;
  CtcpController& controller = CtcpController::GetInstance();
  if (level == KelCastBitrate::kAdaptiveLevel && controller.GetIsSupportCtcp()) {
    controller.TcpConnect();
    SendCtcpPortMessage();
    const int width = m_videoEncoder->FrameWidth();
    const int height = m_videoEncoder->FrameHeight();
    controller.StartCtcp(KelCastBitrate::StartRate(width, height));
    controller.SetCtcpMaxMinBitrate(KelCastBitrate::UpperLimit(width, height),
                                    KelCastBitrate::LowerLimit(width, height));
    m_videoEncoder->SetBitRate(1.0);
    if (m_videoPusher) m_videoPusher->SetCtcpEnabled(true);
    return;
  }
  if (m_videoPusher) m_videoPusher->SetCtcpEnabled(false);
  m_videoEncoder->SetBitRate(level);
  controller.StopCtcp();
}

void KelMediaStreamPlayService::CtcpChangeBitrateCallback(int rate) {
  int width = 0, height = 0;
  {
    // The encoder must not go away under the callback (Release deletes it).
    Lock lock(m_mutex);
    if (!m_videoEncoder) return;
    width = m_videoEncoder->FrameWidth();
    height = m_videoEncoder->FrameHeight();
    if (width <= 0 || height <= 0) {
      KEL_LOG(2) << "bitrate " << rate << " proposed before the first picture; ignored";
      return;
    }
    m_videoEncoder->SetBitRate(KelCastBitrate::FactorFor(rate, width, height));
  }
  if (!KelConfigSys::IsDebugTest()) return;
  const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const std::string line = KelCastBitrate::DebugLine(CtcpController::GetInstance().GetCtcpLog(),
                                                     width, height, wallMs);
  KelCastBitrate::AppendDebugLine(line);
  KEL_LOG(1) << line;
}
