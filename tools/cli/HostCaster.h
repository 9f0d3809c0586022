// The host side of one cast, as a host application would drive it: a
// reference host session connected to a receiver's control port, a callback
// receiver, and KelMediaStreamPlayService fed every message of the casting
// group. Start asks to cast and, when the service reports OnStreamReady,
// calls StartStream from the caller's thread; Stop ends the stream.
//
// The sender-side counters are process-wide totals of the stages, taken as
// differences from Start, so reading them never touches a stage the service
// may be tearing down.
//
// Threads: one owner thread calls everything; the service's callbacks come
// from the session's and the service's threads and only record and signal.
// The destructor stops the stream, then disconnects.
//
// Documents the receiver offers meanwhile go to HostDocuments: accepted into
// the folder of SetDocuments, refused without one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/KelHostClient.h"
#include "host/KelHostSession.h"
#include "tools/cli/HostDocuments.h"

class CastSummary;
class KelMediaStreamPlayService;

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

  HostCaster();
  ~HostCaster();
  HostCaster(const HostCaster&) = delete;
  HostCaster& operator=(const HostCaster&) = delete;

  // Where offered documents go (empty: refused) and who hears how each
  // ended; before Connect. Without it every offer is refused unreported.
  void SetDocuments(const std::string& folder, HostDocuments::Report report);
  bool Connect(const std::string& ip, uint16_t port);
  // Waits until the service has taken a display size from the receiver
  // (OnDisplaySizeChanged); false when none came within `timeoutMs`.
  bool WaitForDisplaySize(int timeoutMs);
  // Start(false, 1), then StartStream once the receiver's answer has built
  // the chains. False with `error` set when the receiver refuses, the
  // request times out or `timeoutMs` passes.
  bool Start(int timeoutMs, std::string* error);
  // After Start: true once the receiver ended the cast (close, release), the
  // stream went idle or the control connection went away.
  bool Ended() const;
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
  // The host callbacks; offered documents go on to the documents' side.
  class Client : public KelHostClient {
   public:
    explicit Client(HostCaster* owner) : owner_(owner) {}
    void OnDocumentOffer(std::string fileName, int source) override;
    void OnDocumentReceived(std::string fileName, long long size, const char* data) override;

   private:
    HostCaster* const owner_;
  };

  static Counters Now();
  void OnCallback(int slot, const std::string& text);

  KelHostSession session_;
  Client client_{this};
  std::unique_ptr<KelMediaStreamPlayService> service_;
  std::unique_ptr<HostDocuments> documents_;  // set before Connect
  int64_t startMs_ = 0;
  int64_t streamMs_ = 0;
  int64_t timeBaseMs_ = 0;
  double cpuAtStart_ = 0;
  Counters base_;

  mutable std::mutex mutex_;  // guards the three flags below
  std::condition_variable changed_;
  bool ready_ = false;
  bool displaySize_ = false;
  bool failed_ = false;
  std::string failure_;
  std::atomic<bool> ended_{false};
};
