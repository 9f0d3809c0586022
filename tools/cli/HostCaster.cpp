/*
 * Runs a cast to a receiver and keeps it alive when a connection is lost. Connect sets up the play
 * service and its message route, and Start asks the receiver for permission, starts the stream and
 * launches a supervisor thread. Callbacks from the client, the session and the release message
 * only record state under one mutex and signal one condition variable. The supervisor wakes on a
 * loss and retries until the stream resumes, the time runs out or the cast ends. Stop joins that
 * thread before it ends the stream, and Report turns process-wide counters into figures for this
 * cast.
 */
#include "tools/cli/HostCaster.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "audio/KelMediaAudioPusher.h"
#include "frame/MediaClock.h"
#include "host/KelHostSlot.h"
#include "kelcast/KelServices.h"
#include "kelcast/message/MessageRegistry.h"
#include "platform/capture/KelCaptureFaults.h"
#include "platform/capture/KelWinScreenCapture.h"
#include "tools/cli/CastSummary.h"
#include "tools/cli/ProcessCpu.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"
#include "video/KelVideoStageTimes.h"

namespace kelcast {

namespace {
constexpr AuthorizeMode kAuthorizeMode = 1;
constexpr uint8_t kReleaseCommand = 112;
}  // namespace

HostCaster::HostCaster() {
  client_.SetObserver([this](int slot, const std::string& text) { OnCallback(slot, text); });
  client_.onLost = [this](IKelMediaConnectionClient::MediaStream stream,
                          IKelMediaConnectionClient::LossReason reason) {
    OnMediaLost(stream, reason);
  };
  client_.onReady = [this](IKelMediaConnectionClient::MediaStream stream) {
    // Only video connections are counted. TryResume compares this count with an earlier value to
    // tell that a new video connection came up.
    if (stream != IKelMediaConnectionClient::MEDIA_VIDEO) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++videoUps_;
    changed_.notify_all();
  };
  session_.SetLossHandler([this](KelHostSession::Loss loss) { OnControlLost(loss); });
}

HostCaster::~HostCaster() {
  // Stop joins the supervisor first, since that thread could otherwise reconnect the session while
  // it is being disconnected.
  Stop();
  session_.Disconnect();
  if (documents_) documents_->Shutdown();  // its receivers call back into this object
}

// These counters belong to the process and are not reset per cast. Start keeps a snapshot in
// base_, and Totals subtracts it: 500 units sent now and 200 at the start make 300 for this cast.
HostCaster::Counters HostCaster::Now() {
  Counters c;
  for (KelCaptureKind kind :
       {KelCaptureKind::kDXGI, KelCaptureKind::kGDI, KelCaptureKind::kPrintWindow})
    c.captured += static_cast<uint64_t>(KelCaptureFaults::Get(kind).pictures);
  c.encoded = KelMediaVideoEncoder::TotalEncodedFrames();
  c.pushed = KelMediaVideoPusher::TotalSentUnits();
  c.videoBytes = KelMediaVideoPusher::TotalSentBytes();
  c.audioFrames = KelMediaAudioPusher::TotalSentFrames();
  c.audioBytes = KelMediaAudioPusher::TotalSentBytes();
  return c;
}

HostCaster::Counters HostCaster::Totals() const {
  Counters now = Now();
  now.captured -= base_.captured;
  now.encoded -= base_.encoded;
  now.pushed -= base_.pushed;
  now.videoBytes -= base_.videoBytes;
  now.audioFrames -= base_.audioFrames;
  now.audioBytes -= base_.audioBytes;
  return now;
}

void HostCaster::Client::OnDocumentOffer(std::string fileName, int source) {
  KelHostClient::OnDocumentOffer(fileName, source);
  // The base class sees the event first. The null check covers callbacks that come before a
  // document handler exists.
  if (owner_->documents_) owner_->documents_->OnOffer(fileName, source);
}

void HostCaster::Client::OnDocumentReceived(std::string fileName, long long size,
                                            const char* data) {
  KelHostClient::OnDocumentReceived(fileName, size, data);
  if (owner_->documents_) owner_->documents_->OnReceived(fileName, size, data);
}

void HostCaster::SetDocuments(const std::string& folder, HostDocuments::Report report) {
  // Connect creates a default document handler when none is set, so a folder and report must be
  // given before it.
  if (service_) return;  // connected already
  documents_ = std::make_unique<HostDocuments>(&client_, &session_, folder, std::move(report));
}

std::vector<HostDocuments::Document> HostCaster::FinishDocuments() {
  // The stream and the session end before the documents are collected, so the session brings in no
  // more of them while Finish runs.
  Stop();
  session_.Disconnect();
  return documents_ ? documents_->Finish() : std::vector<HostDocuments::Document>();
}

namespace {
// The receiver's refusals and failures in words.
std::string FailureWords(int slot, const std::string& text) {
  switch (slot) {
    case KelHostSlot::kOnStartFailed:
      return "the receiver did not accept the cast in time (or answered -100)";
    case KelHostSlot::kOnStartRefused101:
      return "the receiver refused the cast (-101)";
    case KelHostSlot::kOnStartRefused102:
      return "the receiver refused the cast (-102)";
    case KelHostSlot::kOnStartRefused103:
      return "the receiver refused the cast (-103)";
    case KelHostSlot::kOnCastWindowClosed:
      return "the window to cast was closed";
    case KelHostSlot::kOnStreamQuit:
      // The text after the opening bracket already ends with its own closing one: "X(3)" yields
      // "3)", which completes the bracket opened in this phrase. Without a bracket, find gives
      // npos, npos + 1 wraps to 0 and the whole text is used.
      return "the receiver ended the cast (reason " + text.substr(text.find('(') + 1);
    default:
      return text;
  }
}

const char* StreamWords(IKelMediaConnectionClient::MediaStream stream) {
  return stream == IKelMediaConnectionClient::MEDIA_VIDEO ? "video" : "audio";
}

const char* ReasonWords(IKelMediaConnectionClient::LossReason reason) {
  switch (reason) {
    case IKelMediaConnectionClient::LOSS_CONNECT_REFUSED:
      return "refused";
    case IKelMediaConnectionClient::LOSS_RESET:
      return "reset";
    case IKelMediaConnectionClient::LOSS_STALLED:
      return "stalled";
  }
  return "lost";
}

std::string ControlWords(KelHostSession::Loss loss) {
  switch (loss) {
    case KelHostSession::Loss::kClosed:
    case KelHostSession::Loss::kReset:
      return "the receiver stopped answering";
    case KelHostSession::Loss::kBroken:
      return "the receiver sent a broken control frame";
  }
  return "the receiver stopped answering";
}

constexpr int kStartWaitMs = 5000;      // one start request after a reconnection
constexpr int kConnectTimeoutMs = 1000;
}  // namespace

void HostCaster::OnCallback(int slot, const std::string& text) {
  // Callbacks arrive while other threads wait in WaitForDisplaySize, RequestAndStream or the
  // supervisor, so state changes and the signal happen under the mutex they share.
  std::lock_guard<std::mutex> lock(mutex_);
  switch (slot) {
    case KelHostSlot::kOnStreamReady:
      ready_ = true;
      break;
    case KelHostSlot::kOnDisplaySizeChanged:
      displaySize_ = true;
      break;
    case KelHostSlot::kOnStartFailed:
    case KelHostSlot::kOnStartRefused101:
    case KelHostSlot::kOnStartRefused102:
    case KelHostSlot::kOnStartRefused103:
    case KelHostSlot::kOnCastWindowClosed:
      failed_ = true;
      failure_ = FailureWords(slot, text);
      break;
    case KelHostSlot::kOnStreamQuit:
      // A quit sets two things: the ending, which stops the supervisor and its retries, and the
      // failure, which releases a start request still waiting for its answer. An ending recorded
      // earlier is kept.
      if (ending_ == Ending::kNone) {
        ending_ = Ending::kReceiverEnded;
        endText_ = FailureWords(slot, text);
      }
      failed_ = true;
      failure_ = FailureWords(slot, text);
      break;
    default:
      // Other callbacks change no state here, so no waiting thread is woken for them.
      return;
  }
  changed_.notify_all();
}

void HostCaster::OnMediaLost(IKelMediaConnectionClient::MediaStream stream,
                             IKelMediaConnectionClient::LossReason reason) {
  const int64_t now = MediaClock::NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  // The time moves with every report, even though only the first one sets the text. LastLossMs
  // therefore gives the latest loss, not the start of the outage.
  lastLossMs_ = now;
  if (mediaLost_) return;  // the first loss of a chain names it
  mediaLost_ = true;
  mediaLoss_ = std::string("lost the ") + StreamWords(stream) + " connection (" +
               ReasonWords(reason) + ")";
  changed_.notify_all();
}

void HostCaster::OnControlLost(KelHostSession::Loss loss) {
  const int64_t now = MediaClock::NowMs();
  std::lock_guard<std::mutex> lock(mutex_);
  lastLossMs_ = now;
  controlLost_ = true;
  controlLoss_ = ControlWords(loss);
  // Two texts are kept because the same loss reads differently by moment: this one is for a start
  // request still waiting, controlLoss_ for a cast already running.
  controlBeforeAnswer_ = loss == KelHostSession::Loss::kBroken
                             ? "the receiver sent a broken control frame before answering"
                             : "the receiver closed the control connection before answering";
  changed_.notify_all();
}

void HostCaster::OnReleased() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recording an ending matters beyond the text: the supervisor returns on it, so a connection
  // loss that follows the release does not trigger a reconnection.
  if (ending_ == Ending::kNone) {
    ending_ = Ending::kReceiverEnded;
    endText_ = "the receiver ended the cast";
  }
  changed_.notify_all();
}

void HostCaster::Notice(const std::string& text) const {
  // Repair calls this on the supervisor thread, without the mutex. The handler may query this
  // object, but it must not call Stop, which would make the thread join itself.
  if (notice_) notice_(text);
}

void HostCaster::End(Ending ending, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first ending wins, so a loss reported afterwards cannot replace the receiver's own reason.
  if (ending_ != Ending::kNone) return;
  ending_ = ending;
  endText_ = text;
  changed_.notify_all();
}

HostCaster::Ending HostCaster::EndedBy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ending_;
}

std::string HostCaster::EndText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return endText_;
}

int HostCaster::Reconnects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each successful resume adds one duration, so the length of the list is the number of
  // reconnections.
  return static_cast<int>(resumeMs_.size());
}

int64_t HostCaster::LastLossMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastLossMs_;
}

std::vector<double> HostCaster::ResumeMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resumeMs_;
}

bool HostCaster::Connect(const std::string& ip, uint16_t port) {
  // The service exists from the first call on, even if the connection then fails, so Connect works
  // once per object. Later reconnections go through TryResume with the address kept here.
  if (service_) return false;
  if (!documents_) documents_ = std::make_unique<HostDocuments>(&client_, &session_, "", nullptr);
  documents_->Attach(session_);
  ip_ = ip;
  port_ = port;
  // The service and its route first: a receiver may speak as soon as the
  // connection is up.
  service_ = CreateKelMediaStreamPlayService(&client_, &session_);
  IKelMediaStreamPlayService* service = service_.get();
  session_.RegisterGroupHandler(MessageGroup::kAVStream,
                                [this, service](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
                                  // The receiver's release (112) ends the
                                  // stream without a host callback.
                                  if (m && m->command == kReleaseCommand) OnReleased();
                                  service->TryParse(m);
                                });
  return session_.Connect(ip, port);
}

bool HostCaster::WaitForDisplaySize(int timeoutMs) {
  // The flag is never cleared, so a size that arrived before this call satisfies the wait at once.
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return displaySize_; });
}

bool HostCaster::RequestAndStream(int timeoutMs, std::string* error) {
  {
    // The old answer is cleared before the request is sent. Clearing it afterwards could wipe out
    // a quick reply and leave the wait to time out.
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = false;
    failed_ = false;
    failure_.clear();
  }
  if (!service_->Start(false, kAuthorizeMode)) {
    if (error) *error = "the start request was not sent";
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // A control connection that breaks before the answer ends the wait at
  // once, as a refusal does.
  const bool answered = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
    return ready_ || failed_ || controlLost_ || stop_;
  });
  // A failure outweighs a ready signal when both have arrived. The message follows the same
  // priority: the receiver's refusal first, then a lost control connection, then a stop, and last
  // the timeout.
  if (!ready_ || failed_) {
    if (error) {
      *error = failed_        ? failure_
               : controlLost_ ? controlBeforeAnswer_
               : answered     ? "stopped"
                              : "no answer from the receiver";
    }
    return false;
  }
  // The mutex is released before the service is called, because client callbacks raised during
  // StartStream need it.
  lock.unlock();
  service_->StartStream();
  return true;
}

bool HostCaster::Start(int timeoutMs, std::string* error) {
  if (!service_ || !session_.IsConnected()) {
    if (error) *error = "not connected";
    return false;
  }
  // Counters, CPU time and start time are taken before the request, so the cost of setting up
  // counts towards the cast. The cast's length is measured from streamMs_, taken once the stream
  // has started.
  base_ = Now();
  cpuAtStart_ = ProcessCpu::Seconds();
  startMs_ = MediaClock::NowMs();
  KelVideoStageTimes::Reset();
  if (!RequestAndStream(timeoutMs, error)) return false;
  streamMs_ = MediaClock::NowMs();
  // StartStream hands the capture back ends (and the recorder) one time base.
  timeBaseMs_ = KelWinScreenCapture::DefaultTimeBase();
  // The supervisor exists only after a successful start. That is why Stop checks joinable, and why
  // a loss during the first request is reported to the caller instead of being retried.
  supervisor_ = std::thread([this] { Supervise(); });
  return true;
}

void HostCaster::Supervise() {
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] {
        return stop_ || ending_ != Ending::kNone || mediaLost_ || controlLost_;
      });
      // A stop or an ending is checked before a loss, so no repair begins for a cast that is
      // already over.
      if (stop_ || ending_ != Ending::kNone) return;
    }
    // True means the stream is running again, and the loop goes back to waiting. On false the
    // thread ends, because the cast is over or was stopped.
    if (!Repair()) return;
  }
}

bool HostCaster::Repair() {
  const int64_t lostMs = MediaClock::NowMs();
  std::string what;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // If both kinds of connection are gone, the control connection is named, since media cannot be
    // negotiated without it.
    what = controlLost_ ? controlLoss_ : mediaLoss_;
  }
  // Zero turns reconnection off: the first loss ends the cast. The stream is ended before the
  // ending is published, so whoever sees it finds the stages already stopped.
  if (reconnectSeconds_ == 0) {
    service_->EndStream();
    End(Ending::kLost, what);
    return false;
  }
  reconnecting_.store(true);
  Notice(what + "; reconnecting");
  // The limit runs from the moment the repair began and covers all attempts together. With 10
  // seconds and a loss at 2000 ms, no new attempt starts from 12000 ms on.
  const int64_t deadlineMs = lostMs + static_cast<int64_t>(reconnectSeconds_) * 1000;
  int64_t attemptMs = 0;
  for (int attempt = 0;; ++attempt) {
    {
      // The first retry at once, then one per interval at most.
      std::unique_lock<std::mutex> lock(mutex_);
      // The interval counts from the start of the previous attempt, not from its end. An attempt
      // that took longer than the interval is followed by the next one without a pause.
      const int64_t wake = attempt == 0 ? 0 : attemptMs + kRetryIntervalMs;
      const int64_t waitMs = std::max<int64_t>(0, wake - MediaClock::NowMs());
      // Only a stop or an ending cuts the pause short. Further loss reports do not, so a receiver
      // that keeps failing cannot make the retries run faster.
      changed_.wait_for(lock, std::chrono::milliseconds(waitMs),
                        [this] { return stop_ || ending_ != Ending::kNone; });
      if (stop_ || ending_ != Ending::kNone) break;
    }
    if (MediaClock::NowMs() >= deadlineMs) {
      service_->EndStream();
      reconnecting_.store(false);
      End(Ending::kLost, "gave up after " + std::to_string(reconnectSeconds_) + " s");
      return false;
    }
    attemptMs = MediaClock::NowMs();
    int64_t reachableMs = 0;
    if (TryResume(deadlineMs, &reachableMs)) {
      // This duration starts when the receiver was reachable again, so it leaves out the outage
      // itself. The notice below counts from the loss and is the longer of the two.
      const double resume = static_cast<double>(MediaClock::NowMs() - reachableMs);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        resumeMs_.push_back(resume);
      }
      reconnecting_.store(false);
      char text[80];
      std::snprintf(text, sizeof text, "resumed after %.1f s", (MediaClock::NowMs() - lostMs) / 1000.0);
      Notice(text);
      return true;
    }
  }
  // Reached by the break above, when a stop or an ending came in between. No ending is set here,
  // because Stop or the receiver already decided the outcome.
  reconnecting_.store(false);
  return false;
}

bool HostCaster::TryResume(int64_t deadlineMs, int64_t* reachableMs) {
  // Joins the stages, so no report of the old chain comes after this.
  service_->EndStream();
  bool control;
  uint64_t ups;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared only after the old stages have ended, so a loss seen from here on belongs to the new
    // attempt. The video count is read in the same step, before a new connection can raise it.
    mediaLost_ = false;
    control = controlLost_ || !session_.IsConnected();
    ups = videoUps_;
  }
  // A lost control connection needs a new session and a complete start request. If only media was
  // lost, the receiver still knows this cast and the service can reconnect its streams directly.
  if (control) {
    session_.Disconnect();
    if (!session_.Connect(ip_, port_, kConnectTimeoutMs)) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The flag must be down before RequestAndStream, whose wait ends as soon as it is set. When
      // the connection attempt fails it stays up, so the next attempt takes this branch again.
      controlLost_ = false;
    }
    *reachableMs = MediaClock::NowMs();
    const int64_t left = deadlineMs - *reachableMs;
    std::string error;
    // The wait is limited by the time left and never falls below 1 ms: 12000 ms left gives 5000,
    // 800 gives 800, and -50 gives 1.
    if (!RequestAndStream(static_cast<int>(std::min<int64_t>(kStartWaitMs, std::max<int64_t>(left, 1))),
                          &error)) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A refusal is the receiver's answer, not the network's: no retry.
      if (failed_ && ending_ == Ending::kNone) {
        ending_ = Ending::kLost;
        endText_ = failure_;
        changed_.notify_all();
      }
      return false;
    }
  } else {
    *reachableMs = MediaClock::NowMs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_ = false;
    }
    service_->ReConnectPlay();  // OnStreamReady comes from inside it
    service_->StartStream();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  const int64_t left = std::max<int64_t>(0, deadlineMs - MediaClock::NowMs());
  // Starting the stream does not prove that it works, so success requires a video connection made
  // after the count was taken. If ups was 1, the count must reach 2. A new loss, a stop or an
  // ending releases the wait early.
  changed_.wait_for(lock, std::chrono::milliseconds(left), [this, ups] {
    return stop_ || ending_ != Ending::kNone || mediaLost_ || controlLost_ || videoUps_ > ups;
  });
  // The conditions are tested again because the wait also returns for a stop or a loss. A
  // connection that came up and broke at once counts as a failed attempt.
  return videoUps_ > ups && !mediaLost_ && !controlLost_;
}
void HostCaster::Report(int64_t endMs, CastSummary& summary) const {
  const double cpu = ProcessCpu::Seconds() - cpuAtStart_;
  // Wall time runs from the start request to this call, whereas castSeconds runs from the stream's
  // start to the given end, so the two differ.
  const int64_t wall = MediaClock::NowMs() - startMs_;
  const Counters sent = Totals();
  summary.framesCaptured = sent.captured;
  summary.framesEncoded = sent.encoded;
  summary.framesPushed = sent.pushed;
  summary.videoBytesSent = sent.videoBytes;
  summary.audioFramesSent = sent.audioFrames;
  summary.audioBytesSent = sent.audioBytes;
  summary.castSeconds = static_cast<double>(endMs - streamMs_) / 1000.0;
  // CPU seconds are divided by wall time to give the average number of cores in use: 1.5 CPU
  // seconds over 3000 ms is 0.5. A wall time of zero gives 0 instead of a division by zero.
  summary.cpuCores = wall > 0 ? cpu * 1000.0 / static_cast<double>(wall) : 0;
  summary.stages.clear();
  for (int s = 0; s < KelVideoStageTimes::kStageCount; ++s) {
    const auto stage = static_cast<KelVideoStageTimes::Stage>(s);
    const KelVideoStageTimes::Figures f = KelVideoStageTimes::Take(stage);
    // Stages without a single measurement are left out, so the summary may hold fewer than
    // kStageCount entries.
    if (f.count > 0) summary.stages.push_back({KelVideoStageTimes::Name(stage), f.p50Ms, f.p95Ms});
  }
}

void HostCaster::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is set under the mutex so the supervisor cannot miss it between testing its
    // condition and going to sleep. It is never cleared, so a stopped caster stays stopped.
    stop_ = true;
    changed_.notify_all();
  }
  // The supervisor uses the service while it repairs, so it must be gone before the stream is
  // ended here. The checks let Stop run again, as it does when FinishDocuments is followed by the
  // destructor.
  if (supervisor_.joinable()) supervisor_.join();
  if (service_) service_->EndStream();
}

}  // namespace kelcast
