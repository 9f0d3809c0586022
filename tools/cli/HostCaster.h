// The host side of one cast, as a host application would drive it: a
// reference host session connected to a receiver's control port, a callback
// receiver, and the casting service fed every message of the casting
// group. Start asks to cast and, when the service reports OnStreamReady,
// calls StartStream from the caller's thread; Stop ends the stream.
//
// A cast survives the network: once started, a supervisor thread rebuilds
// what breaks. A lost media connection (the service's loss report) is met by
// EndStream, ReConnectPlay and StartStream; a lost control connection (the
// session's loss report) by connecting the session to the same address again
// and sending a new start request, the service and its settings kept. The
// first retry is at once, then at most one every 250 ms, for the reconnect
// time; a rebuilt chain starts with a key frame, and the resume counts once
// its first unit is pushed. With a reconnect time of 0 the first loss ends
// the cast.
//
// The sender-side counters are process-wide totals of the stages, taken as
// differences from Start, so reading them never touches a stage the service
// may be tearing down.
//
// Threads: one owner thread calls the public operations; the service's and
// the session's callbacks come from their threads and only record and
// signal; the supervisor runs the rebuilds and calls the notice handler.
// Stop joins the supervisor before it ends the stream, so the service is
// never driven from two threads at once. The destructor stops the stream,
// then disconnects.
//
// Documents the receiver offers meanwhile go to HostDocuments: accepted into
// the folder of SetDocuments, refused without one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/KelHostClient.h"
#include "host/KelHostSession.h"
#include "kelcast/IKelMediaConnectionClient.h"
#include "kelcast/IKelMediaStreamPlayService.h"
#include "tools/cli/HostDocuments.h"

namespace kelcast {

class CastSummary;

class HostCaster {
 public:
  struct Counters {
    uint64_t captured = 0;
    uint64_t encoded = 0;
    uint64_t pushed = 0;
    uint64_t videoBytes = 0;
    uint64_t audioFrames = 0;
    uint64_t audioBytes = 0;
  };

  // How a started cast ended, when it did by itself.
  enum class Ending {
    kNone,           // still casting, or reconnecting
    kReceiverEnded,  // the receiver closed (103) or released (112) it
    kLost,           // a connection was lost and not regained in time
  };

  static constexpr int kDefaultReconnectSeconds = 30;
  static constexpr int kRetryIntervalMs = 250;

  HostCaster();
  ~HostCaster();
  HostCaster(const HostCaster&) = delete;
  HostCaster& operator=(const HostCaster&) = delete;

  // Where offered documents go (empty: refused) and who hears how each
  // ended; before Connect. Without it every offer is refused unreported.
  void SetDocuments(const std::string& folder, HostDocuments::Report report);
  // How long to keep trying after a loss; 0 ends the cast at the first one.
  // Before Start.
  void SetReconnectSeconds(int seconds) { reconnectSeconds_ = seconds < 0 ? 0 : seconds; }
  // How long a media socket may accept nothing before it counts as lost.
  // Before Connect.
  void SetStallTimeoutMs(int ms) { client_.stallTimeoutMs = ms; }
  // Gets one line in words for each loss, resume and ending, on the
  // supervisor's thread (or the one that saw the loss). Before Start.
  void SetNoticeHandler(std::function<void(const std::string&)> handler) {
    notice_ = std::move(handler);
  }

  bool Connect(const std::string& ip, uint16_t port);
  // Waits until the service has taken a display size from the receiver
  // (OnDisplaySizeChanged); false when none came within `timeoutMs`.
  bool WaitForDisplaySize(int timeoutMs);
  // Start(false, 1), then StartStream once the receiver's answer has built
  // the chains. False with `error` set, in words, when the receiver refuses,
  // closes the connection or sends a broken frame (at once), or no answer
  // comes within `timeoutMs` or the service's own time-out.
  bool Start(int timeoutMs, std::string* error);
  // After Start: true once the cast ended by itself (see Ending).
  bool Ended() const { return EndedBy() != Ending::kNone; }
  Ending EndedBy() const;
  // The last ending's words ("the receiver ended the cast", "gave up after 30 s").
  std::string EndText() const;
  // True while a loss is being repaired.
  bool Reconnecting() const { return reconnecting_.load(); }
  // Resumes completed, and the time of each from the receiver being
  // reachable again to the rebuilt chain's first unit pushed.
  int Reconnects() const;
  std::vector<double> ResumeMs() const;
  // When the last loss was reported to the host (MediaClock); 0 before any.
  int64_t LastLossMs() const;
  void Stop();

  int64_t StartMs() const { return startMs_; }    // when Start was called (MediaClock)
  int64_t StreamMs() const { return streamMs_; }  // when StartStream returned
  // The stream's time base: capture stamps count from it.
  int64_t TimeBaseMs() const { return timeBaseMs_; }
  Counters Totals() const;  // since Start
  // The sender-side figures into `summary`: the counters, the seconds from
  // StartStream to `endMs`, and the process CPU from Start until now per
  // second of wall time. Call after Stop.
  void Report(int64_t endMs, CastSummary& summary) const;
  // Disconnects, then every document offered, as it ended.
  std::vector<HostDocuments::Document> FinishDocuments();

 private:
  // The host callbacks, with the optional loss interface; offered documents
  // go on to the documents' side.
  class Client : public KelHostClient, public IKelMediaConnectionClient {
   public:
    explicit Client(HostCaster* owner) : owner_(owner) {}
    void OnDocumentOffer(std::string fileName, int source) override;
    void OnDocumentReceived(std::string fileName, long long size, const char* data) override;
    std::function<void(MediaStream, LossReason)> onLost;  // set before the service exists
    std::function<void(MediaStream)> onReady;
    int stallTimeoutMs = kDefaultStallTimeoutMs;  // set before the service exists
    void OnMediaConnectionLost(MediaStream stream, LossReason reason) override {
      if (onLost) onLost(stream, reason);
    }
    void OnMediaConnectionReady(MediaStream stream) override {
      if (onReady) onReady(stream);
    }
    int MediaStallTimeoutMs() const override { return stallTimeoutMs; }

   private:
    HostCaster* const owner_;
  };

  static Counters Now();
  void OnCallback(int slot, const std::string& text);
  void OnMediaLost(IKelMediaConnectionClient::MediaStream stream,
                   IKelMediaConnectionClient::LossReason reason);
  void OnControlLost(KelHostSession::Loss loss);
  void OnReleased();
  void Notice(const std::string& text) const;
  // The supervisor: waits for a loss, repairs it, until Stop or an ending.
  void Supervise();
  // One loss repaired or given up on; false when the cast ended.
  bool Repair();
  // One attempt: rebuild, then wait for the first unit pushed. True when
  // the cast runs again; `reachableMs` gets when the receiver answered.
  bool TryResume(int64_t deadlineMs, int64_t* reachableMs);
  // Asks to cast and starts the stream on the answer; false with `error` set.
  bool RequestAndStream(int timeoutMs, std::string* error);
  void End(Ending ending, const std::string& text);

  KelHostSession session_;
  Client client_{this};
  std::unique_ptr<IKelMediaStreamPlayService> service_;  // through the public factory
  std::unique_ptr<HostDocuments> documents_;  // set before Connect
  std::string ip_;
  uint16_t port_ = 0;
  int reconnectSeconds_ = kDefaultReconnectSeconds;
  std::function<void(const std::string&)> notice_;
  int64_t startMs_ = 0;
  int64_t streamMs_ = 0;
  int64_t timeBaseMs_ = 0;
  double cpuAtStart_ = 0;
  Counters base_;
  std::thread supervisor_;  // owner thread: started by Start, joined by Stop
  std::atomic<bool> reconnecting_{false};

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool ready_ = false;
  bool displaySize_ = false;
  bool failed_ = false;
  std::string failure_;
  bool stop_ = false;
  bool mediaLost_ = false;
  std::string mediaLoss_;    // words for the last media loss
  bool controlLost_ = false;
  std::string controlLoss_;  // words for the last control loss
  std::string controlBeforeAnswer_;  // and for one before the start answer
  uint64_t videoUps_ = 0;    // first video units pushed on new connections
  int64_t lastLossMs_ = 0;
  Ending ending_ = Ending::kNone;
  std::string endText_;
  std::vector<double> resumeMs_;
};

}  // namespace kelcast
