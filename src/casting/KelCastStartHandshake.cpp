/*
 * Carries a start request from sending to its answer or expiry, using an atomic state, the pending
 * sequence and a timer. Start and StartOccupy claim the Idle state, and SendRequest records the
 * sequence that Judge later compares with the answer. Judge changes nothing itself: the caller
 * acts on the verdict and moves the state with MarkWorking or MarkIdle. If neither happens in
 * time, OnTimeout resets the state on the timer's thread.
 */
#include "casting/KelCastStartHandshake.h"

#include "frame/KelLog.h"
#include "frame/KelTimer.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkMessage.h"
#include "platform/KelPlatform.h"
#include "platform/system/KelConfigSys.h"
#include "video/KelCastWindow.h"

namespace kelcast {

KelCastStartHandshake::KelCastStartHandshake(IKelMediaStreamPlayClient* client,
                                             const KelCastSender& sender, int64_t timeoutMs)
    : m_client(client),
      m_sender(sender),
      m_timer(std::make_unique<KelUtils::KelTimer>(timeoutMs, [this] { OnTimeout(); })) {}

KelCastStartHandshake::~KelCastStartHandshake() = default;

bool KelCastStartHandshake::Start(bool noTimeout, AuthorizeMode mode) {
  int32_t expected = kIdle;
  // The exchange lets just one of several simultaneous callers move from Idle to Requesting, so
  // one request is sent.
  if (m_state.compare_exchange_strong(expected, kRequesting)) {
    // An exception from the system setting is swallowed; otherwise it would leave the state at
    // Requesting with no timer armed and no request sent.
    try {
      KelConfigSys::SetScreensAver(true);
      KEL_LOG(1) << "set SystemParametersInfo";
    } catch (...) {
    }
    if (!noTimeout) m_timer->Start();
    return SendRequest(0, mode);
  }
  // Reading the flag also clears it, so one preview request lets one further start through.
  if (m_previewRequested.exchange(false)) {
    if (m_client) m_client->OnStreamQuit(1);
    m_timer->Start();
    return SendRequest(0, mode);
  }
  KEL_LOG(1) << "It has been requesting already";
  return false;
}

bool KelCastStartHandshake::StartOccupy() {
  int32_t expected = kIdle;
  if (m_state.compare_exchange_strong(expected, kRequesting)) {
    m_timer->Start();
    return SendRequest(1, 1);
  }
  KEL_LOG(1) << "It has been requesting already";
  return false;
}

bool KelCastStartHandshake::SendRequest(int occupy, AuthorizeMode mode) {
  if (Now() == kWorking) return false;
  auto request = KelCastSender::Make<SDK_AVStream::DisplayModeMessage>(
      MessageGroup::kAVStream, KelCastCommand::kStartRequest);
  // Recorded before sending, because the answer may arrive on the session's thread at once and
  // must find its sequence pending.
  m_startSeq.exchange(request->sequence);
  request->sequence = m_startSeq.load();
  request->occupy = occupy;
  request->authorizeMode = mode;
  m_sender.Send(request);
  return true;
}

void KelCastStartHandshake::OnTimeout() {
  KEL_LOG(2) << "Start Stream Request Timeout";
  // State, sequence and timer are reset before the host is told, so a Start made from
  // OnStartFailed finds Idle and its newly armed timer is not stopped here.
  m_state.exchange(kIdle);
  m_startSeq.exchange(0);
  m_timer->Stop();
  if (m_client) m_client->OnStartFailed(1);
}

KelCastStartHandshake::Verdict KelCastStartHandshake::Judge(
    const std::shared_ptr<SDK_Message::MessageHeader>& answer,
    std::shared_ptr<SDK_AVStream::MediaPortMessage>* ports) const {
  const uint32_t pending = m_startSeq.load();
  // The window is looked at only for the pending request's answer.
  bool windowGone = false;
  if (pending != 0 && answer->sequence == pending) {
    const HWND window = castWindow.load();
    windowGone = IsRealCastWindow(window) && (!KelPlatform::Windows().IsWindow(window) ||
                                              !KelPlatform::Windows().IsWindowVisible(window));
  }
  auto portAnswer = std::dynamic_pointer_cast<SDK_AVStream::MediaPortMessage>(answer);
  const int32_t result = portAnswer ? portAnswer->result : 0;
  if (ports) *ports = portAnswer;
  return Judge(pending, answer->sequence, windowGone, portAnswer ? &result : nullptr);
}

KelCastStartHandshake::Verdict KelCastStartHandshake::Judge(uint32_t pending, uint32_t answered,
                                                            bool castWindowGone,
                                                            const int32_t* result) {
  // 0 is "no request pending" (the sequencer never gives it), so an answer
  // numbered 0 is as late as any other.
  if (pending == 0 || answered != pending) return Verdict::kLate;
  if (castWindowGone) return Verdict::kWindowClosed;
  if (!result) return Verdict::kMalformed;
  switch (*result) {
    case 1:
      return Verdict::kAccepted;
    case -100:
      return Verdict::kFailed;
    case -101:
      return Verdict::kRefused101;
    case -102:
      return Verdict::kRefused102;
    case -103:
      return Verdict::kRefused103;
    default:
      return Verdict::kMalformed;
  }
}

void KelCastStartHandshake::Disarm() { m_timer->Stop(); }

void KelCastStartHandshake::MarkWorking() {
  // Stopped before the state changes, so that an expiry cannot turn Working back into Idle.
  m_timer->Stop();
  m_state.exchange(kWorking);
}

void KelCastStartHandshake::MarkIdle() {
  m_timer->Stop();
  m_state.exchange(kIdle);
}

bool KelCastStartHandshake::TimerArmed() const { return m_timer->IsRunning(); }

}  // namespace kelcast
