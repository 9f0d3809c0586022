// The casting service's start handshake and stream state.
//
// States: Idle -> Requesting (Start, StartOccupy) -> Working (StartStream)
// -> Idle (Release, time-out). A start while not Idle sends nothing, except
// right after a receiver's preview request: then the receiver hears a new
// request and the host OnStreamQuit(1) first. The start timer spans the
// request to StartStream: on expiry the state is Idle again, the pending
// sequence forgotten, and the host hears OnStartFailed(1).
//
// Owner: the service. Threads: the host's (Start, StartOccupy, MarkWorking,
// MarkIdle), the session's (Judge, NotePreviewRequest), the start timer's
// (the expiry). Every field is atomic or the timer's own; no lock is taken
// here and none of the service's is held by the expiry, so the host may call
// the service from OnStartFailed. Disarming from any thread but the timer's
// waits for an expiry under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "casting/KelCastSender.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/IKelMediaStreamPlayService.h"

namespace kelcast {

namespace KelUtils {
class KelTimer;
}
namespace SDK_AVStream {
class MediaPortMessage;
}

class KelCastStartHandshake {
 public:
  enum State : int32_t { kIdle = 0, kRequesting = 1, kWorking = 2 };

  // What the service does with an answer to its start request.
  enum class Verdict {
    kLate,          // not the pending request's: end the stream, tell the receiver
    kWindowClosed,  // the cast window went meanwhile: end, OnCastWindowClosed
    kMalformed,     // not a port answer, or a result outside the known ones: ignored
    kAccepted,      // result 1: build the chains
    kFailed,        // -100: release, OnStartFailed(1)
    kRefused101,    // release, OnStartRefused101, tell the receiver
    kRefused102,
    kRefused103,
  };

  KelCastStartHandshake(IKelMediaStreamPlayClient* client, const KelCastSender& sender,
                        int64_t timeoutMs);
  ~KelCastStartHandshake();
  KelCastStartHandshake(const KelCastStartHandshake&) = delete;
  KelCastStartHandshake& operator=(const KelCastStartHandshake&) = delete;

  // Sends the start request when the state allows it (see above); `noTimeout`
  // leaves the timer disarmed. True when a request went out.
  bool Start(bool noTimeout, AuthorizeMode mode);
  // The receiver-displacing request: occupy 1, authorize mode 1, timer armed.
  bool StartOccupy();
  // A receiver's preview request lets the next Start through.
  void NotePreviewRequest() { m_previewRequested.store(true); }

  // The answer's verdict; `ports` gets the answer as a port message when it is one.
  Verdict Judge(const std::shared_ptr<SDK_Message::MessageHeader>& answer,
                std::shared_ptr<SDK_AVStream::MediaPortMessage>* ports) const;
  // The rule itself: `pending` is the outstanding request's sequence (0 for
  // none), `result` the answer's result when it is a port answer (null otherwise).
  static Verdict Judge(uint32_t pending, uint32_t answered, bool castWindowGone,
                       const int32_t* result);

  void Disarm();       // the timer only
  void MarkWorking();  // disarmed, Working
  void MarkIdle();     // disarmed, Idle

  State Now() const { return static_cast<State>(m_state.load()); }
  bool TimerArmed() const;

 private:
  bool SendRequest(int occupy, AuthorizeMode mode);
  void OnTimeout();

  IKelMediaStreamPlayClient* const m_client;
  const KelCastSender& m_sender;
  std::atomic<int32_t> m_state{kIdle};  // compare-and-exchange from Idle, plain exchange otherwise
  std::atomic<uint32_t> m_startSeq{0};  // the pending request's sequence; 0 for none
  std::atomic<bool> m_previewRequested{false};
  // Last, so that it goes first: its thread uses the fields above.
  std::unique_ptr<KelUtils::KelTimer> m_timer;
};

}  // namespace kelcast
