/*
 * Links the casting chain to the process-wide CtcpController. The start answer sets up the
 * controller, Attach registers for its rate proposals, and ChangeBitRate switches between adaptive
 * control and a fixed level. Proposals come back through OnProposal, which converts them to
 * encoder factors under the chain mutex. A shared guard cuts that path when this object goes.
 */
#include "casting/KelCastCongestion.h"

#include <chrono>

#include "casting/KelCastBitrate.h"
#include "casting/KelCastChain.h"
#include "casting/KelCastSender.h"
#include "congestion/CtcpController.h"
#include "frame/KelLog.h"
#include "kelcast/message/SdkAvStream.h"
#include "platform/system/KelConfigSys.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"

namespace kelcast {

// Shared with the callback, so its mutex stays valid even if the owner is destroyed while a
// callback is starting.
struct KelCastCongestion::CallbackGuard {
  std::mutex mutex;
  KelCastCongestion* owner = nullptr;  // under mutex
};

KelCastCongestion::KelCastCongestion(const KelCastSender& sender, KelCastChain& chain,
                                     std::recursive_mutex& chainMutex)
    : m_sender(sender),
      m_chain(chain),
      m_chainMutex(chainMutex),
      m_guard(std::make_shared<CallbackGuard>()) {
  m_guard->owner = this;
}

// Waits for a proposal under way, since the callback holds this mutex throughout; later ones find
// no owner. OnProposal takes the chain mutex inside the guard's, so destroying this object with
// the chain mutex held could deadlock.
KelCastCongestion::~KelCastCongestion() {
  std::lock_guard<std::mutex> lock(m_guard->mutex);
  m_guard->owner = nullptr;
}

void KelCastCongestion::SetReceiverVersion(int version) {
  CtcpController::GetInstance().SetIsSupportCtcp(version >= kCtcpVersion);
}

void KelCastCongestion::OnStartAnswer(int version, int ctcpPort, const std::string& receiverIp) {
  SetReceiverVersion(version);
  m_ctcpPort.store(ctcpPort);
  CtcpController::GetInstance().InitCtcp(ctcpPort, receiverIp);
}

void KelCastCongestion::Attach() {
  CtcpController& controller = CtcpController::GetInstance();
  // Weak, so the callback stored in the controller does not keep the guard alive after its owner.
  std::weak_ptr<CallbackGuard> guard = m_guard;
  controller.SetCtcpChangeBitrateCallback([guard](int rate) {
    auto alive = guard.lock();
    if (!alive) return;
    // Held across OnProposal, not just the check, or the owner could be destroyed in the middle of
    // the call.
    std::lock_guard<std::mutex> lock(alive->mutex);
    if (alive->owner) alive->owner->OnProposal(rate);
  });
  const bool adaptive = controller.GetIsSupportCtcp() && KelConfigSys::GetHDMode() == L"AUTO";
  if (adaptive) {
    controller.TcpConnect();
    SendPortMessage();
  }
  // Set in both cases, so a pusher is also told when adaptive control is off. The video pusher
  // must be built before Attach to receive this.
  if (KelMediaVideoPusher* pusher = m_chain.VideoPusher()) pusher->SetCtcpEnabled(adaptive);
}

void KelCastCongestion::Stop() { CtcpController::GetInstance().StopCtcp(); }

void KelCastCongestion::SendPortMessage() {
  const int port = CtcpController::GetInstance().GetCtcpClientPort();
  // Port 0 means there is nothing to announce. Both callers run TcpConnect before asking for it.
  if (port == 0) return;
  auto message = KelCastSender::Make<SDK_AVStream::CtcpPortMessage>(MessageGroup::kAVStream,
                                                                    KelCastCommand::kCtcpPort);
  message->clientPort = port;
  m_sender.Send(message);
}

void KelCastCongestion::ChangeBitRate(double level) {
  KelMediaVideoEncoder* encoder = m_chain.VideoEncoder();
  if (!encoder) return;
  KelMediaVideoPusher* pusher = m_chain.VideoPusher();
  CtcpController& controller = CtcpController::GetInstance();
  // The exact comparison works because 3.0 is a selector constant, not a computed value. Without
  // receiver support, 3.0 falls through and is applied as an ordinary fixed level.
  if (level == KelCastBitrate::kAdaptiveLevel && controller.GetIsSupportCtcp()) {
    controller.TcpConnect();
    SendPortMessage();
    const int width = encoder->FrameWidth();
    const int height = encoder->FrameHeight();
    controller.StartCtcp(KelCastBitrate::StartRate(width, height));
    controller.SetCtcpMaxMinBitrate(KelCastBitrate::UpperLimit(width, height),
                                    KelCastBitrate::LowerLimit(width, height));
    // Factor 1.0 matches the start rate just given to the controller: at 1920x1080, both mean
    // 6075.
    encoder->SetBitRate(1.0);
    if (pusher) pusher->SetCtcpEnabled(true);
    return;
  }
  if (pusher) pusher->SetCtcpEnabled(false);
  encoder->SetBitRate(level);
  controller.StopCtcp();
}

void KelCastCongestion::OnProposal(int rate) {
  int width = 0, height = 0;
  {
    // The encoder must not go away under the proposal (Release deletes it).
    std::lock_guard<std::recursive_mutex> lock(m_chainMutex);
    KelMediaVideoEncoder* encoder = m_chain.VideoEncoder();
    if (!encoder) return;
    width = encoder->FrameWidth();
    height = encoder->FrameHeight();
    // FactorFor would return 0 for an unknown size, and that must not reach the encoder as a
    // bitrate factor.
    if (width <= 0 || height <= 0) {
      KEL_LOG(2) << "bitrate " << rate << " proposed before the first picture; ignored";
      return;
    }
    encoder->SetBitRate(KelCastBitrate::FactorFor(rate, width, height));
  }
  // The chain mutex is already released here, so writing the debug file does not hold up the
  // chain's owner; only the copied width and height are used.
  if (!KelConfigSys::IsDebugTest()) return;
  const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const std::string line =
      KelCastBitrate::DebugLine(CtcpController::GetInstance().GetCtcpLog(), width, height, wallMs);
  KelCastBitrate::AppendDebugLine(line);
  KEL_LOG(1) << line;
}

}  // namespace kelcast
