/*
 * Turns the host's display and interaction calls into control messages for the receiver and
 * settings on the running capturer. A choice such as pointer visibility or privacy filtering is
 * stored first, then pushed to the capturer under the chain lock if there is one, so it stays
 * readable when no capturer runs. Messages go out only while the handshake is Working; the
 * slide-show state may also go out in extended-screen mode. The extended-screen methods share
 * m_extendMode and castWindow, which must be stored before the setting, the companion program and
 * the capturer are brought into line. Touch-back calls are passed on with the state read at that
 * moment.
 */
#include "casting/KelCastControls.h"

#include "casting/KelCastChain.h"
#include "casting/KelCastSender.h"
#include "frame/KelLog.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkSession.h"
#include "platform/display/DisplaySetting.h"
#include "platform/display/ExtendScreenMonitor.h"
#include "platform/system/KelConfigSys.h"
#include "video/KelCastWindow.h"
#include "video/KelMediaVideoCapturer.h"
#include "video/KelMediaVideoTranscoder.h"

namespace kelcast {

namespace {

using ChainLock = std::lock_guard<std::recursive_mutex>;

// Belongs to the session group, so it stands apart from KelCastCommand, which lists the casting
// group's commands.
constexpr uint8_t kFullScreenCommand = 5;

RECT ScreenRect() {
  int width = 0, height = 0;
  DisplaySetting::GetReslution(width, height);
  return RECT{0, 0, width, height};
}

}  // namespace

KelCastControls::KelCastControls(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session,
                                 const KelCastSender& sender,
                                 const KelCastStartHandshake& handshake, KelCastChain& chain,
                                 std::recursive_mutex& chainMutex,
                                 std::function<void()> ensureWorker)
    : m_client(client),
      m_sender(sender),
      m_handshake(handshake),
      m_chain(chain),
      m_chainMutex(chainMutex),
      m_ensureWorker(std::move(ensureWorker)),
      m_extendMonitor(std::make_unique<ExtendScreenMonitor>()),
      m_touchBack(client, session) {
  // The stored system setting decides the mode at the start: any value above 0 turns it on.
  // SetWindowInfo, CutoverWindowHwnd and SwitchExtendScreen overwrite it later.
  m_extendMode.store(KelConfigSys::GetExtendScreenVaule() > 0);
}

// Defined here because the header only forward-declares ExtendScreenMonitor, and the unique_ptr
// needs the complete type to delete it.
KelCastControls::~KelCastControls() = default;

// ------------------------------------------------------------ receiver display

bool KelCastControls::ChangeOrientation() {
  // Taken before the transcoder pointer is read and kept to the end, so the stage cannot be taken
  // down while its size is read.
  ChainLock lock(m_chainMutex);
  KelMediaVideoTranscoder* transcoder = m_chain.Transcoder();
  // The transcoder is required as well as the Working state, since the picture size in the message
  // comes from it.
  if (!Working() || !transcoder) return false;
  // The receiver turns the picture by its own size; the orientation is not sent.
  auto message = KelCastSender::Make<SDK_AVStream::DisplayDirectionMessage>(
      MessageGroup::kAVStream, KelCastCommand::kDisplayDirection);
  message->direction = 1;
  message->pictureWidth = transcoder->VisibleWidth();
  message->pictureHeight = transcoder->VisibleHeight();
  m_sender.Send(message);
  if (!m_extendMode.load() && !IsRealCastWindow(castWindow.load())) {
    KEL_LOG(1) << "Current is desktop casting, Change Orientation.";
  } else {
    KEL_LOG(1) << "Current is window casting, not to Change Orientation.";
  }
  // Held on purpose: hosts rely on the chain staying as it is during the callback.
  if (m_client) m_client->OnOrientationChanged();
  return true;
}

bool KelCastControls::FullScreen(bool on) const {
  if (!Working()) return false;
  auto message = KelCastSender::Make<SDK_Session::FullScreenMessage>(MessageGroup::kSession,
                                                                     kFullScreenCommand);
  message->fullScreen = on ? 1 : 0;
  m_sender.Send(message);
  return true;
}

bool KelCastControls::Fill(int state) const {
  if (!Working()) return false;
  auto message = KelCastSender::Make<SDK_AVStream::RatioRequestMessage>(MessageGroup::kAVStream,
                                                                        KelCastCommand::kRatio);
  // Any non-zero state counts as fill: both 1 and 7 are sent as 1.
  message->fill = state != 0 ? 1 : 0;
  m_sender.Send(message);
  return true;
}

void KelCastControls::SendPPTModeLocked(bool showing) const {
  // Read once, so that the check below and the later branch agree even if another thread changes
  // the handshake's state in between.
  const bool working = Working();
  // Outside Working the state still goes to the receiver if extended-screen mode is on and a
  // session exists. The method then returns after sending, without touching the capturer.
  if (!working && !(m_extendMode.load() && m_sender.Session())) return;
  auto message = KelCastSender::Make<SDK_AVStream::PptStatusMessage>(MessageGroup::kAVStream,
                                                                     KelCastCommand::kPptStatus);
  message->showing = showing ? 1 : 0;
  m_sender.Send(message);
  if (!working) {
    KEL_LOG(1) << "Send entend mode:" << (showing ? 1 : 0);
    return;
  }
  KEL_LOG(1) << "Send mode:" << (showing ? 1 : 0);
  if (KelMediaVideoCapturer* capturer = m_chain.Capturer()) capturer->SetPPTMode(showing);
}

// ------------------------------------------------------------ extended screen, window

int KelCastControls::SwitchExtendScreen(bool on) {
  // Stored before anything else, because SendPPTModeLocked reads it. When switching off, the mode
  // is already false by then, so the final slide-show message needs the Working state to go out.
  m_extendMode.store(on);
  // Both rectangles are fetched before the lock is taken, so a direct call does not hold up the
  // chain during the display queries.
  const RECT screen = ScreenRect();
  const RECT extended = ExtendedRect();
  ChainLock lock(m_chainMutex);
  if (KelMediaVideoCapturer* capturer = m_chain.Capturer()) {
    capturer->SetCaptureType(on, screen, extended);
  }
  if (on) m_ensureWorker();
  if (!on) SendPPTModeLocked(false);
  return 0;
}

// Only records the choice: neither the capturer nor the companion program is touched here.
// ApplyExtendScreenLocked later acts on the stored window and mode.
void KelCastControls::SetWindowInfo(int window, MirrorType type) {
  // The cast through uint32_t keeps a handle whose top bit is set, and which is therefore negative
  // as an int, from being sign-extended when widened: -2 becomes 0xFFFFFFFE.
  castWindow.store(HandleFromNumber<HWND>(static_cast<uint32_t>(window)));
  m_mirrorType.store(type);
  m_extendMode.store(type == MIRROR_EXTEND_SCREEN);
}

void KelCastControls::CutoverWindowHwnd(int window, MirrorType type) {
  ChainLock lock(m_chainMutex);
  KelMediaVideoCapturer* capturer = m_chain.Capturer();
  // Without a capturer there is nothing to cut over, and the stored window, type and mode keep
  // their old values too.
  if (!capturer) return;
  m_mirrorType.store(type);
  castWindow.store(HandleFromNumber<HWND>(static_cast<uint32_t>(window)));
  m_extendMode.store(type == MIRROR_EXTEND_SCREEN);
  capturer->CutoverWindowHwnd(HandleFromNumber<HWND>(static_cast<uint32_t>(window)), type == MIRROR_EXTEND_SCREEN);
  // Runs after the stores above because it reads castWindow and m_extendMode rather than taking
  // arguments.
  ConfigureExtendScreenExe();
  // Takes the chain lock a second time on this thread, which works only because the mutex is
  // recursive.
  SwitchExtendScreen(m_extendMode.load());
  m_touchBack.SetTouch(type != MIRROR_NO_TOUCH);
}

RECT KelCastControls::ApplyExtendScreenLocked() {
  const RECT extended = ExtendedRect();
  ConfigureExtendScreenExe();
  SwitchExtendScreen(m_extendMode.load());
  return extended;
}

RECT KelCastControls::ExtendedRect() const {
  return m_extendMonitor->GetPrimaryOrExtendScreenResolution(ExtendScreenMonitor::kExtendScreen);
}

void KelCastControls::ConfigureExtendScreenExe() {
  const bool extend = m_extendMode.load();
  KelConfigSys::SetExtendScreen(extend, static_cast<int>(NumberFromHandle(castWindow.load())));
  // With the mode on, window number 1 closes the program and any other number, 0 included, starts
  // it. With the mode off it is closed whatever the window.
  if (NumberFromHandle(castWindow.load()) != 1 && extend) {
    KelConfigSys::StartExtendScreenExe();
  } else {
    KelConfigSys::CloseExtendScreenExe();
  }
}

// ------------------------------------------------------------ the host's picture choices

void KelCastControls::SetPrivacyHideAppOn(bool on) {
  KEL_LOG(1) << "SetPrivacyHideAppOn:" << (on ? 1 : 0);
  m_privacyHideApp.store(on);
  ChainLock lock(m_chainMutex);
  if (KelMediaVideoCapturer* capturer = m_chain.Capturer()) capturer->SetPrivacySwitch(on);
}

void KelCastControls::SetPrivacyFilterWindowsVertor(const std::vector<int>& windows) {
  KEL_LOG(1) << "SetPrivacyFilterWindowsVertor";
  {
    // Released before the chain lock is taken. Holding both would allow a deadlock with a thread
    // that holds the chain lock and calls PrivacyWindows.
    std::lock_guard<std::mutex> lock(m_choicesMutex);
    m_privacyWindows = windows;
  }
  ChainLock lock(m_chainMutex);
  if (KelMediaVideoCapturer* capturer = m_chain.Capturer()) {
    capturer->SetPrivacyFilterWindowsVertor(windows);
  }
}

std::vector<int> KelCastControls::PrivacyWindows() const {
  std::lock_guard<std::mutex> lock(m_choicesMutex);
  return m_privacyWindows;
}

void KelCastControls::SetCursorVisible(bool visible) {
  m_cursorVisible.store(visible);
  ChainLock lock(m_chainMutex);
  if (KelMediaVideoCapturer* capturer = m_chain.Capturer()) capturer->SetCursorVisible(visible);
}

void KelCastControls::SetTcpStatusCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(m_choicesMutex);
  m_tcpStatusCallback = std::move(callback);
}

// Returns a copy, so the caller can run the callback without holding m_choicesMutex.
std::function<void()> KelCastControls::TcpStatusCallback() const {
  std::lock_guard<std::mutex> lock(m_choicesMutex);
  return m_tcpStatusCallback;
}

void KelCastControls::SetMirrorToolbarTouch(bool on) {
  if (m_client) m_client->OnMirrorToolbarTouch(on);
}

// ------------------------------------------------------------ touch back

IKelMediaStreamPlayClient::eTbRetCode KelCastControls::OpenTouchBack() {
  return m_touchBack.Open(Working(), m_previewMode.load(), m_mirrorType.load());
}

bool KelCastControls::CloseTouchBack() { return m_touchBack.Close(Working(), m_mirrorType.load()); }

void KelCastControls::OnTouchBackAnswer(
    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  // Working is read when the answer arrives, not when the request was sent, so an answer that
  // comes after the stream has ended is dropped.
  m_touchBack.OnAnswer(message, Working());
}

void KelCastControls::JudgeTouchInfo(double x, double y, long value) {
  m_touchBack.JudgeTouchInfo(x, y, value);
}

}  // namespace kelcast
