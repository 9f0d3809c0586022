/*
 * Runs the sending side of a screen cast. The receiver's messages enter at TryParse; an accepted
 * start answer builds the chain of pushers, encoder, transcoder and capturer, the host is told by
 * OnStreamReady, and StartStream sets the chain going. Release is the common way down for
 * refusals, a stream end and destruction. m_mutex guards the chain and is shared with m_controls
 * and m_congestion, while a worker thread reports the slide show state in extended-screen mode.
 * The worker also needs that mutex, so the order of telling it to stop, locking and joining
 * matters.
 */
#include "casting/KelMediaStreamPlayService.h"

#include <algorithm>
#include <chrono>

#include "audio/KelMediaAudioPusher.h"
#include "casting/KelMirrorStatus.h"
#include "casting/RemoteControlClient.h"
#include "congestion/CtcpController.h"
#include "frame/KelLog.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkMessage.h"
#include "kelcast/message/SdkSession.h"
#include "platform/KelPlatform.h"
#include "platform/display/DisplaySetting.h"
#include "platform/window/KelPPTHelper.h"
#include "video/KelCastWindow.h"
#include "video/KelMediaVideoCapturer.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"
#include "video/KelMediaVideoTranscoder.h"
#include "video/KelScreenOrienMonitor.h"

namespace kelcast {

namespace {

// Process-wide copies of the last accepted answer, for ReConnectPlay.
std::atomic<int32_t> lastServerWidth{0};
// Width and height are written by ProcessDisplaySize, the two ports by an accepted start answer.
// They outlive a single service object and are not reset by Release.
std::atomic<int32_t> lastServerHeight{0};
std::atomic<uint16_t> lastVideoPort{65535};
std::atomic<uint16_t> lastAudioPort{65535};

constexpr int kWorkerPassMs = 600;
// How often a worker waiting for m_mutex looks whether it was told to stop.
constexpr int kWorkerLockSliceMs = 50;
constexpr uint8_t kMirrorStatusCommand = 66;

// The callers take this rectangle before they lock m_mutex, so the display query does not lengthen
// the time the lock is held.
RECT ScreenRect() {
  int width = 0, height = 0;
  DisplaySetting::GetReslution(width, height);
  return RECT{0, 0, width, height};
}

}  // namespace

// The cast gives null if the host's client does not also implement IKelMediaConnectionClient. The
// controls and the congestion part receive m_mutex itself, so they work under the same lock as
// this class.
KelMediaStreamPlayService::KelMediaStreamPlayService(IKelMediaStreamPlayClient* client,
                                                     KelMediaPlaySession* session)
    : m_client(client),
      m_session(session),
      m_sender(session),
      m_chain(client, dynamic_cast<IKelMediaConnectionClient*>(client)),
      m_handshake(client, m_sender, kStartTimeoutMs),
      m_controls(client, session, m_sender, m_handshake, m_chain, m_mutex,
                 [this] { EnsureWorker(); }),
      m_congestion(m_sender, m_chain, m_mutex) {
  // Outside extended-screen mode this first run of the worker reports "no slide show" once and
  // ends; EnsureWorker starts it again when it is needed.
  Thread::Start();
}

KelMediaStreamPlayService::~KelMediaStreamPlayService() {
  // Release uses the handshake, the chain and the controls, so it has to run while these members
  // still exist. The Stop after it joins a worker that was started again in the meantime.
  Release();
  Stop();
}

int KelMediaStreamPlayService::LastServerWidth() { return lastServerWidth.load(); }
int KelMediaStreamPlayService::LastServerHeight() { return lastServerHeight.load(); }
uint16_t KelMediaStreamPlayService::LastVideoPort() { return lastVideoPort.load(); }
uint16_t KelMediaStreamPlayService::LastAudioPort() { return lastAudioPort.load(); }

void KelMediaStreamPlayService::RegisterTcpStatusCallback(std::function<void()> callback) {
  m_controls.SetTcpStatusCallback(std::move(callback));
}

// ------------------------------------------------------------ dispatch

void KelMediaStreamPlayService::TryParse(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  if (!message) return;
  // The command is compared as a signed byte: 200 becomes -56 and ends in the default branch.
  switch (static_cast<int8_t>(message->command)) {
    case KelCastCommand::kCastRequest:
      castWindow.store(0);
      Start(true, 1);
      break;
    case KelCastCommand::kStartAnswer:
      ProcessRespStart(message);
      break;
    case KelCastCommand::kStreamQuit:
      ProcessStreamQuit(message);
      break;
    case KelCastCommand::kDisplaySize:
      ProcessDisplaySize(message);
      break;
    case KelCastCommand::kTouchAnswer:
      ProcessRespOpenTouchBack(message);
      break;
    case KelCastCommand::kKeyboard:
      m_controls.LaunchOnScreenKeyboard();
      break;
    case KelCastCommand::kPptOperate:
      // A message with this command but another type gives a null pointer and is ignored.
      if (auto key = std::dynamic_pointer_cast<SDK_AVStream::PptOperateMessage>(message)) {
        KelCastKeyboard::PresentationKey(key->key);
      }
      break;
    case KelCastCommand::kPreview:
      ProcessPreview(message);
      break;
    case KelCastCommand::kRelease:
      Release();
      break;
    case KelCastCommand::kKeyFrame: {
      // The lock keeps another thread from releasing the encoder between the lookup and the
      // request. Before a build and after Release there is no encoder, and the request is dropped.
      Lock lock(m_mutex);
      if (KelMediaVideoEncoder* encoder = m_chain.VideoEncoder()) encoder->RequestKeyFrame();
      break;
    }
    default:
      break;  // 104, 107, 109 and everything outside 101..113
  }
}

void KelMediaStreamPlayService::ProcessStreamQuit(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  // Nothing is torn down here: the host learns the reason and decides whether to end the cast.
  auto quit = std::dynamic_pointer_cast<SDK_Message::CloseResponseMessage>(message);
  if (!quit) return;
  Lock lock(m_mutex);
  KEL_LOG(2) << "Stream quit reason:" << quit->reason;
  // Held on purpose (see Threads in the header).
  if (m_client) m_client->OnStreamQuit(quit->reason);
}

void KelMediaStreamPlayService::ProcessDisplaySize(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  auto size = std::dynamic_pointer_cast<SDK_AVStream::DisplaySizeMessage>(message);
  if (!size) return;
  int32_t width = size->width;
  int32_t height = size->height;
  // Sizes are rounded down to even numbers, so 1921 x 1081 becomes 1920 x 1080. A size of 1
  // becomes 0 and is stopped by the check further down.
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

  // The values above are atomics and need no lock; from here on the parts of the chain are used,
  // which Release may destroy on another thread.
  Lock lock(m_mutex);
  KelMediaVideoEncoder* encoder = m_chain.VideoEncoder();
  KelMediaVideoTranscoder* transcoder = m_chain.Transcoder();
  if (KelMediaVideoCapturer* capturer = m_chain.Capturer()) {
    capturer->SetDesireFps(version, size->keepSending != 0, size->desireFps);
  }
  if (encoder) encoder->SetNominalFps(NominalFps());
  // A message without a usable size still sets the frame rate above, but leaves the transcoder
  // alone and is not reported to the host.
  if (width <= 0 || height <= 0) return;
  if (encoder) encoder->RequestKeyFrame();
  if (transcoder) transcoder->SetServerDisplaySize(width, height);
  // Held on purpose (see Threads in the header).
  if (m_client) m_client->OnDisplaySizeChanged(width, height);
}

int KelMediaStreamPlayService::NominalFps() const {
  // The rate the capturer runs at once the receiver asked for one (the
  // capturer's interval bounds of 5 to 500 ms); 0 while none applies.
  const int fps = m_desireFps.load();
  if (m_sdkVersion.load() <= 66 || !m_keepSending.load() || fps <= 0) return 0;
  // With a version above 66 and keepSending set, a wish for 60 stays 60, 300 becomes 200 (1000 ms
  // / 5 ms) and 1 becomes 2 (1000 ms / 500 ms).
  return std::min(200, std::max(2, fps));
}

// Takes a snapshot for a capturer about to be built. The rate fields are filled in either way and
// withFps travels along as a flag, whereas the window list is fetched only for withPrivacy. The
// start answer passes both flags, a preview just privacy, and a reconnect neither.
KelCastChain::CapturerSettings KelMediaStreamPlayService::CapturerSettings(bool withFps,
                                                                           bool withPrivacy) const {
  KelCastChain::CapturerSettings settings;
  settings.withFps = withFps;
  settings.sdkVersion = m_sdkVersion.load();
  settings.keepSending = m_keepSending.load();
  settings.desireFps = m_desireFps.load();
  settings.withPrivacy = withPrivacy;
  if (withPrivacy) settings.privacyWindows = m_controls.PrivacyWindows();
  settings.cursorVisible = m_controls.CursorVisible();
  return settings;
}

// ------------------------------------------------------------ start handshake

bool KelMediaStreamPlayService::Start(bool noTimeout, AuthorizeMode mode) {
  return m_handshake.Start(noTimeout, mode);
}

bool KelMediaStreamPlayService::StartOccupy() { return m_handshake.StartOccupy(); }

// Judge sorts the answer and fills in `ports` for an accepted one. In the failed and refused cases
// Release comes before the host's callback, so the host hears of it when the chain is already down
// and the handshake idle.
void KelMediaStreamPlayService::ProcessRespStart(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  std::shared_ptr<SDK_AVStream::MediaPortMessage> ports;
  switch (m_handshake.Judge(message, &ports)) {
    case KelCastStartHandshake::Verdict::kLate:
      // The receiver did accept or answer, just too late for this side, so it is sent the
      // stream-end message as well.
      EndPushingStreamAndNotifyServer();
      return;
    case KelCastStartHandshake::Verdict::kWindowClosed:
      KEL_LOG(1) << "Window was closed while waiting";
      EndPushingStreamAndNotifyServer();
      if (m_client) m_client->OnCastWindowClosed();
      return;
    case KelCastStartHandshake::Verdict::kMalformed:
      KEL_LOG(3) << "The response of start share screen parse error";
      return;
    case KelCastStartHandshake::Verdict::kFailed:
      Release();
      if (m_client) m_client->OnStartFailed(1);
      return;
    case KelCastStartHandshake::Verdict::kRefused101:
      Release();
      if (m_client) m_client->OnStartRefused101();
      // Of the three numbered refusals this one also sends the stream-end message. The Release
      // inside that call runs a second time, with nothing left to take down.
      EndPushingStreamAndNotifyServer();
      return;
    case KelCastStartHandshake::Verdict::kRefused102:
      Release();
      if (m_client) m_client->OnStartRefused102();
      return;
    case KelCastStartHandshake::Verdict::kRefused103:
      Release();
      if (m_client) m_client->OnStartRefused103();
      return;
    case KelCastStartHandshake::Verdict::kAccepted:
      break;
  }
  // Kept so that ReConnectPlay can rebuild the chain on the same ports without another handshake.
  lastVideoPort.store(static_cast<uint16_t>(ports->videoPort & 0xffff));
  lastAudioPort.store(static_cast<uint16_t>(ports->audioPort & 0xffff));
  // StartStream reads this mode: outside a preview it also sends the orientation and the slide
  // show state.
  m_controls.SetPreviewMode(false);
  const RECT screen = ScreenRect();
  // Held across the build and the callback, so no other thread can release the chain before the
  // host has been told that it is ready.
  Lock lock(m_mutex);
  BuildOnAnswer(*ports, screen);
  // Held on purpose (see Threads in the header).
  if (m_client) m_client->OnStreamReady();
}

// The caller holds m_mutex. The parts are built from the network side back to the capturer, and a
// capturer left by a preview is kept and set up anew instead of being replaced.
void KelMediaStreamPlayService::BuildOnAnswer(const SDK_AVStream::MediaPortMessage& ports,
                                              const RECT& screen) {
  const RECT extended = m_controls.ApplyExtendScreenLocked();
  m_chain.BuildVideoPusher(static_cast<uint16_t>(ports.videoPort & 0xffff),
                           m_sender.ReceiverAddress(), m_controls.TcpStatusCallback(),
                           m_controls.ExtendMode());
  m_chain.BuildVideoEncoder(NominalFps());
  // The congestion part refers to the chain, so it is attached after the pusher and the encoder
  // have been built, and after it has learned the receiver's version and port.
  m_congestion.OnStartAnswer(ports.version, ports.ctcpPort, m_sender.ReceiverIp());
  m_congestion.Attach();
  m_chain.BuildTranscoder();
  m_chain.Transcoder()->SetServerDisplaySize(m_serverWidth.load(), m_serverHeight.load());
  // The settings reach a new capturer only. The calls below run in both cases, because a kept one
  // still has the preview's capture type and mode.
  if (!m_chain.Capturer()) m_chain.BuildCapturer(CapturerSettings(true, true));
  m_chain.Capturer()->SetCaptureType(m_controls.ExtendMode(), screen, extended);
  m_chain.PrepareNewCapturer(m_controls.PrivacyHideApp());
  // Needed for a capturer kept from a preview, where ProcessPreview had set this to true.
  m_chain.Capturer()->SetPreviewMode(false);
  m_chain.BuildAudioChain(static_cast<uint16_t>(ports.audioPort & 0xffff),
                          m_sender.ReceiverAddress());
}

bool KelMediaStreamPlayService::StartStream() {
  // Disarm before the lock as well: a time-out whose host callback waits for
  // m_mutex would otherwise never let the disarming below return.
  m_handshake.Disarm();
  Lock lock(m_mutex);
  RemoteControlClient::Instace()->SetVAudioDefault();
  m_chain.Start();
  m_handshake.MarkWorking();
  // A preview gets neither message; they go out once the real cast starts.
  if (!m_controls.PreviewMode()) {
    m_controls.ChangeOrientation();
    m_controls.SendPPTModeLocked(KelPPTHelper::IsPPTShowing(m_controls.ExtendMode()));
  }
  // The worker may have ended by itself outside extended mode or been joined by an earlier
  // Release, so it is brought back here.
  if (m_controls.ExtendMode()) EnsureWorker();
  return true;
}

void KelMediaStreamPlayService::EnsureWorker() {
  // The flag is set inside the worker's loop, so a thread still in its opening report counts as
  // not running and is restarted. StartStream calls this with m_mutex held; the join then relies
  // on ReportPPTMode giving up its wait for the lock.
  if (!m_pptWatchRunning.load()) RestartWorker();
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
  KelMediaVideoCapturer* capturer = m_chain.Capturer();
  if (!capturer) return false;
  KEL_LOG(1) << "Pause";
  // This call locks m_mutex a second time on the same thread, so the mutex has to be recursive.
  // The receiver is told before the pushers and the capturer halt.
  SendPlayTypeToServer(0);
  if (KelMediaAudioPusher* pusher = m_chain.AudioPusher()) pusher->Pause();
  if (KelMediaVideoPusher* pusher = m_chain.VideoPusher()) pusher->SetPaused(true);
  capturer->Pause();
  return true;
}

bool KelMediaStreamPlayService::Resume() {
  {
    // This scope ends before the sleep below, so that other threads are not kept off the chain for
    // a whole second.
    Lock lock(m_mutex);
    KelMediaVideoCapturer* capturer = m_chain.Capturer();
    if (!capturer) return false;
    KEL_LOG(1) << "Resume";
    if (KelMediaAudioPusher* pusher = m_chain.AudioPusher()) pusher->Resume();
    if (KelMediaVideoPusher* pusher = m_chain.VideoPusher()) pusher->SetPaused(false);
    capturer->Resume();
  }
  // After a Pause the restarted chain gets one second before the receiver is told to play. A
  // Resume without a Pause before it sends the message at once.
  if (m_paused.load()) {
    Thread::Sleep(1000);
    KEL_LOG(1) << "Resume wait";
  }
  m_paused.store(false);
  SendPlayTypeToServer(1);
  return true;
}

// A type of 0 reports a pause and 1 a resume.
void KelMediaStreamPlayService::SendPlayTypeToServer(int type) {
  {
    // Without an encoder no chain has been built, and there is no state to report. The lock covers
    // just this check, not the sending, unless the caller holds it as Pause does.
    Lock lock(m_mutex);
    if (!m_chain.VideoEncoder()) return;
  }
  auto message = KelCastSender::Make<SDK_Session::FlexibleMessage>(MessageGroup::kSession,
                                                                   kMirrorStatusCommand);
  message->text = KelMirrorStatus::Json(type, m_session ? m_session->GetPcIdentifier() : "");
  m_sender.Send(message);
}

// ------------------------------------------------------------ end, release

bool KelMediaStreamPlayService::EndPushingStreamAndNotifyServer() {
  // The message goes out first, because Release may take a while to join the worker and take the
  // chain down. The result is true whatever became of the sending.
  m_sender.Send(KelCastSender::Make<SDK_Message::MessageHeader>(MessageGroup::kAVStream,
                                                                KelCastCommand::kStreamEnd));
  Release();
  return true;
}

void KelMediaStreamPlayService::EndStream() { Release(); }

// May be called when nothing was built, and more than once: the destructor and the refusals do so.
// It joins the worker, so it must not be called on the worker's own thread.
void KelMediaStreamPlayService::Release() {
  KEL_LOG(1) << "Release";
  // Tell the worker before taking the lock: it gives up waiting for m_mutex
  // once told, so the Stop below never waits for a worker that waits for us.
  StopWorking();
  // Done before locking for the same reason as in StartStream: a time-out callback of the host may
  // itself be waiting for m_mutex.
  m_handshake.Disarm();
  Lock lock(m_mutex);
  Stop();
  RemoteControlClient::Instace()->RestoreDefaultAudio();
  // The congestion part works on the chain, so it stops before the chain's parts are destroyed.
  m_congestion.Stop();
  m_chain.Release();
  m_controls.ReleaseTouchBack();
  // Comes last, so the handshake does not turn idle while parts of the old cast are still up.
  m_handshake.MarkIdle();
}

// Rebuilds the chain from the process-wide copies of size and ports, without a new request to the
// receiver. It otherwise follows BuildOnAnswer, but gives the congestion part no new version or
// port. As there, the host is called back and still has to call StartStream.
void KelMediaStreamPlayService::ReConnectPlay() {
  KEL_LOG(3) << "ReConnectPlay";
  m_controls.SetPreviewMode(false);
  const RECT screen = ScreenRect();
  Lock lock(m_mutex);
  const RECT extended = m_controls.ApplyExtendScreenLocked();
  // The two empty options stand where BuildOnAnswer passes the TCP status callback and the
  // extended-screen mode.
  m_chain.BuildVideoPusher(lastVideoPort.load(), m_sender.ReceiverAddress(), std::nullopt,
                           std::nullopt);
  m_chain.BuildVideoEncoder(NominalFps());
  m_congestion.Attach();
  // The stored size is applied only if BuildTranscoder returns true; otherwise the transcoder's
  // size is left as it is.
  if (m_chain.BuildTranscoder()) {
    m_chain.Transcoder()->SetServerDisplaySize(lastServerWidth.load(), lastServerHeight.load());
  }
  if (!m_chain.Capturer()) m_chain.BuildCapturer(CapturerSettings(false, false));
  m_chain.Capturer()->SetCaptureType(m_controls.ExtendMode(), screen, extended);
  m_chain.PrepareNewCapturer(m_controls.PrivacyHideApp());
  m_chain.Capturer()->SetPreviewMode(false);
  m_chain.BuildAudioChain(lastAudioPort.load(), m_sender.ReceiverAddress());
  // Held on purpose (see Threads in the header).
  if (m_client) m_client->OnStreamReady();
}

// ------------------------------------------------------------ preview

void KelMediaStreamPlayService::ProcessPreview(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  auto preview = std::dynamic_pointer_cast<SDK_AVStream::PreviewDisplayModeMessage>(message);
  if (!preview) {
    KEL_LOG(3) << "the response of start preview screen parse error";
    return;
  }
  // Reached only with a message of the right type, so a malformed one changes neither the
  // handshake nor the preview mode.
  m_handshake.NotePreviewRequest();
  KEL_LOG(1) << "Receice preview width:" << preview->previewWidth
             << ",height:" << preview->previewHeight;
  m_controls.SetPreviewMode(true);
  // Only the version is passed on: a preview does not attach the congestion part, and it builds no
  // audio chain either.
  m_congestion.SetReceiverVersion(preview->version);
  const RECT screen = ScreenRect();

  Lock lock(m_mutex);
  // A preview just reads the rectangle; the builds for a real cast call ApplyExtendScreenLocked
  // instead.
  const RECT extended = m_controls.ExtendedRect();
  m_chain.BuildVideoPusher(static_cast<uint16_t>(preview->previewPort & 0xffff),
                           m_sender.ReceiverAddress(), m_controls.TcpStatusCallback(),
                           std::nullopt);
  m_chain.BuildVideoEncoder(NominalFps());
  m_chain.BuildTranscoder();
  // The preview's own size goes straight to the transcoder. m_serverWidth and m_serverHeight stay
  // untouched, so a later start answer returns to the receiver's display size.
  m_chain.Transcoder()->SetServerDisplaySize(preview->previewWidth, preview->previewHeight);
  if (!m_chain.Capturer()) {
    m_chain.BuildCapturer(CapturerSettings(false, true));
  } else {
    // A new capturer gets the privacy setting through its settings; one that already exists has to
    // be given it here.
    m_chain.Capturer()->SetPrivacySwitch(m_controls.PrivacyHideApp());
  }
  m_chain.Capturer()->SetCaptureType(m_controls.ExtendMode(), screen, extended);
  m_chain.PrepareNewCapturer(m_controls.PrivacyHideApp());
  m_chain.Capturer()->SetPreviewMode(true);
  // Held on purpose (see Threads in the header).
  if (m_client) m_client->OnPreviewReady();
}

// ------------------------------------------------------------ worker

void KelMediaStreamPlayService::Stop() {
  // Release calls this with m_mutex held. That does not deadlock because the worker, once told to
  // stop, leaves its wait for the lock in ReportPPTMode.
  Thread::StopWorking();
  Thread::Stop();
}

void KelMediaStreamPlayService::ReportPPTMode(bool showing) {
  // Tries for the lock in slices, so that a stop (which also ends the
  // sleep) is seen: Release holds the lock while it joins this thread.
  Lock lock(m_mutex, std::defer_lock);
  // The first try is immediate, later ones follow 50 ms apart. If a stop comes during the wait,
  // the report is dropped.
  while (!lock.try_lock()) {
    if (!SleepWhileWorking(kWorkerLockSliceMs)) return;
  }
  m_controls.SendPPTModeLocked(showing);
}

void KelMediaStreamPlayService::WorkingFunc() {
  KEL_LOG(1) << "StreamPlayService thread start";
  KelPlatform::Processes().SetThreadPriorityHint(KelThreadPriority::kAboveNormal);
  // Gives the receiver a defined starting state that matches `showing` below.
  ReportPPTMode(false);
  bool showing = false;
  while (Thread::Working()) {
    m_pptWatchRunning.store(true);
    // Leaving extended mode ends the worker after a last "not showing"; EnsureWorker starts it
    // again later.
    if (!m_controls.ExtendMode()) {
      ReportPPTMode(false);
      break;
    }
    const bool now = KelPPTHelper::IsPPTShowing(true);
    // Only changes are sent: if four passes see off, on, on, off, the second sends true and the
    // fourth sends false.
    if (now && !showing) {
      ReportPPTMode(true);
      showing = true;
      KEL_LOG(1) << "ExtendScreen mode send ppt true";
    } else if (!now && showing) {
      ReportPPTMode(false);
      showing = false;
      KEL_LOG(1) << "ExtendScreen mode send ppt false";
    }
    // A stop cuts this pause short, so Release does not have to wait out the full 600 ms.
    SleepWhileWorking(kWorkerPassMs);
  }
  KEL_LOG(1) << "StreamPlayService thread end";
  // Cleared last; from here on EnsureWorker starts a new thread.
  m_pptWatchRunning.store(false);
}

void KelMediaStreamPlayService::SendPPTMode(bool showing) const {
  // This waits for the lock without a limit. The worker must use ReportPPTMode instead, or
  // Release, joining it with the lock held, would hang.
  Lock lock(m_mutex);
  m_controls.SendPPTModeLocked(showing);
}

// ------------------------------------------------------------ controls

bool KelMediaStreamPlayService::ChangeOrientation(eOrientation /*orientation*/) {
  // The requested orientation is not passed on; the controls' version takes no argument.
  return m_controls.ChangeOrientation();
}
bool KelMediaStreamPlayService::FullScreen(bool on) { return m_controls.FullScreen(on); }
bool KelMediaStreamPlayService::Fill(FillState state) { return m_controls.Fill(state); }
int KelMediaStreamPlayService::SwitchExtendScreen(bool on) {
  return m_controls.SwitchExtendScreen(on);
}
void KelMediaStreamPlayService::SetWindowInfo(int window, MirrorType type) {
  m_controls.SetWindowInfo(window, type);
}
void KelMediaStreamPlayService::CutoverWindowHwnd(int window, MirrorType type) {
  m_controls.CutoverWindowHwnd(window, type);
}
void KelMediaStreamPlayService::SetPrivacyHideAppOn(bool on) { m_controls.SetPrivacyHideAppOn(on); }
void KelMediaStreamPlayService::SetPrivacyFilterWindowsVertor(const std::vector<int>& windows) {
  m_controls.SetPrivacyFilterWindowsVertor(windows);
}
void KelMediaStreamPlayService::SetCursorVisible(bool visible) {
  m_controls.SetCursorVisible(visible);
}
void KelMediaStreamPlayService::SetMirrorToolbarTouch(bool on) {
  m_controls.SetMirrorToolbarTouch(on);
}
IKelMediaStreamPlayClient::eTbRetCode KelMediaStreamPlayService::OpenTouchBack() {
  // This covers the request alone. The receiver's answer arrives later as kTouchAnswer and reaches
  // the controls through ProcessRespOpenTouchBack.
  return m_controls.OpenTouchBack();
}
bool KelMediaStreamPlayService::CloseTouchBack() { return m_controls.CloseTouchBack(); }
void KelMediaStreamPlayService::ProcessRespOpenTouchBack(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  m_controls.OnTouchBackAnswer(message);
}
void KelMediaStreamPlayService::ProcessMouseStateChanged(
    const std::shared_ptr<SDK_Message::MessageHeader>& /*message*/) {
  // The receiver's mouse-state notice carries nothing the service acts on.
}
void KelMediaStreamPlayService::JudgeTouchInfo(double x, double y, long value) {
  m_controls.JudgeTouchInfo(x, y, value);
}

// ------------------------------------------------------------ bitrate

void KelMediaStreamPlayService::ChangeBitRate(double level) {
  // The congestion part works on the chain, which must not be released during the change.
  Lock lock(m_mutex);
  m_congestion.ChangeBitRate(level);
}

}  // namespace kelcast
