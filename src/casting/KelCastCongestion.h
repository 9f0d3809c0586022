// The casting service's side of congestion control: the process-wide
// controller (CtcpController) set up from the receiver's start answer, the
// host's bitrate level, and the controller's proposals turned into the video
// encoder's bitrate factor.
//
// Owner: the service, which hands it the chain and the lock that guards the
// chain (the service's chain lock). Threads: the host's and the session's
// (everything but OnProposal), with the chain lock held by the caller where
// noted; the controller's thread (OnProposal), which takes the chain lock
// itself so that the encoder cannot go away under it. The controller keeps
// the proposal callback after this object is gone; the callback reaches it
// only through a guard that the destructor clears, waiting for a proposal
// under way (so destroy this before the chain and the lock).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace kelcast {

class KelCastChain;
class KelCastSender;

class KelCastCongestion {
 public:
  // Receiver versions from this one on speak congestion control.
  static constexpr int kCtcpVersion = 63;

  KelCastCongestion(const KelCastSender& sender, KelCastChain& chain,
                    std::recursive_mutex& chainMutex);
  ~KelCastCongestion();
  KelCastCongestion(const KelCastCongestion&) = delete;
  KelCastCongestion& operator=(const KelCastCongestion&) = delete;

  // Whether the receiver (of this protocol version) speaks it.
  void SetReceiverVersion(int version);
  // An accepted start answer: the receiver's version and feedback port.
  void OnStartAnswer(int version, int ctcpPort, const std::string& receiverIp);
  // Registers the proposal callback and connects the controller when
  // adaptive bitrate applies; sets the video pusher's flag accordingly.
  // Chain lock held.
  void Attach();
  // The host's level: adaptive (KelCastBitrate::kAdaptiveLevel, when the
  // receiver speaks it) or a fixed factor. Chain lock held.
  void ChangeBitRate(double level);
  // Ends the controller's current run.
  void Stop();

  int CtcpPort() const { return m_ctcpPort.load(); }

 private:
  struct CallbackGuard;

  void SendPortMessage();
  void OnProposal(int rate);

  const KelCastSender& m_sender;
  KelCastChain& m_chain;               // under m_chainMutex
  std::recursive_mutex& m_chainMutex;  // the owner's
  std::atomic<int32_t> m_ctcpPort{0};
  std::shared_ptr<CallbackGuard> m_guard;
};

}  // namespace kelcast
