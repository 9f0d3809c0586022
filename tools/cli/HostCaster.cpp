#include "tools/cli/HostCaster.h"

#include <chrono>
#include <cstdio>

#include "audio/KelMediaAudioPusher.h"
#include "casting/KelMediaStreamPlayService.h"
#include "frame/MediaClock.h"
#include "frame/message/MessageRegistry.h"
#include "platform/capture/KelCaptureFaults.h"
#include "platform/capture/KelWinScreenCapture.h"
#include "tools/cli/CastSummary.h"
#include "tools/cli/ProcessCpu.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"
#include "video/KelVideoStageTimes.h"

namespace {
constexpr int kOnStartFailed = 0;
constexpr int kOnStartRefused101 = 1;
constexpr int kOnStreamReady = 2;
constexpr int kOnCastWindowClosed = 3;
constexpr int kOnStartRefused102 = 4;
constexpr int kOnStreamQuit = 8;
constexpr int kOnDisplaySizeChanged = 11;
constexpr int kOnStartRefused103 = 12;
constexpr AuthorizeMode kAuthorizeMode = 1;
}  // namespace

HostCaster::HostCaster() {
  client_.SetObserver([this](int slot, const std::string& text) { OnCallback(slot, text); });
}

HostCaster::~HostCaster() {
  Stop();
  session_.Disconnect();
  if (documents_) documents_->Shutdown();  // its receivers call back into this object
}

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
  if (owner_->documents_) owner_->documents_->OnOffer(fileName, source);
}

void HostCaster::Client::OnDocumentReceived(std::string fileName, long long size,
                                            const char* data) {
  KelHostClient::OnDocumentReceived(fileName, size, data);
  if (owner_->documents_) owner_->documents_->OnReceived(fileName, size, data);
}

void HostCaster::SetDocuments(const std::string& folder, HostDocuments::Report report) {
  if (service_) return;  // connected already
  documents_ = std::make_unique<HostDocuments>(&client_, &session_, folder, std::move(report));
}

std::vector<HostDocuments::Document> HostCaster::FinishDocuments() {
  Stop();
  session_.Disconnect();
  return documents_ ? documents_->Finish() : std::vector<HostDocuments::Document>();
}

// What the cast's end or failure was, in words.
void HostCaster::OnCallback(int slot, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (slot) {
    case kOnStreamReady:
      ready_ = true;
      break;
    case kOnDisplaySizeChanged:
      displaySize_ = true;
      break;
    case kOnStartFailed:
      failed_ = true;
      failure_ = "the receiver did not accept the cast in time (or answered -100)";
      break;
    case kOnStartRefused101:
    case kOnStartRefused102:
    case kOnStartRefused103:
      failed_ = true;
      failure_ = std::string("the receiver refused the cast (") +
                 (slot == kOnStartRefused101   ? "-101"
                  : slot == kOnStartRefused102 ? "-102"
                                               : "-103") +
                 ")";
      break;
    case kOnCastWindowClosed:
      failed_ = true;
      failure_ = "the window to cast was closed";
      break;
    case kOnStreamQuit:
      ended_.store(true);
      failed_ = true;
      failure_ = "the receiver ended the cast (reason " + text.substr(text.find('(') + 1);
      break;
    default:
      return;
  }
  changed_.notify_all();
}

bool HostCaster::Connect(const std::string& ip, uint16_t port) {
  if (service_) return false;
  if (!documents_) documents_ = std::make_unique<HostDocuments>(&client_, &session_, "", nullptr);
  documents_->Attach(session_);
  // The service and its route first: a receiver may speak as soon as the
  // connection is up.
  service_ = std::make_unique<KelMediaStreamPlayService>(&client_, &session_);
  KelMediaStreamPlayService* service = service_.get();
  session_.RegisterGroupHandler(MessageGroup::kAVStream,
                                [service](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
                                  service->TryParse(m);
                                });
  return session_.Connect(ip, port);
}

bool HostCaster::WaitForDisplaySize(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return displaySize_; });
}

bool HostCaster::Start(int timeoutMs, std::string* error) {
  if (!service_ || !session_.IsConnected()) {
    if (error) *error = "not connected";
    return false;
  }
  base_ = Now();
  cpuAtStart_ = ProcessCpu::Seconds();
  startMs_ = MediaClock::NowMs();
  KelVideoStageTimes::Reset();
  if (!service_->Start(false, kAuthorizeMode)) {
    if (error) *error = "the start request was not sent";
    return false;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  const bool answered = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [this] { return ready_ || failed_; });
  if (!answered || failed_) {
    if (error) *error = answered ? failure_ : "no answer from the receiver";
    return false;
  }
  lock.unlock();
  service_->StartStream();
  streamMs_ = MediaClock::NowMs();
  // StartStream hands the capture back ends (and the recorder) one time base.
  timeBaseMs_ = KelWinScreenCapture::DefaultTimeBase();
  return true;
}

void HostCaster::Report(int64_t endMs, CastSummary& summary) const {
  const double cpu = ProcessCpu::Seconds() - cpuAtStart_;
  const int64_t wall = MediaClock::NowMs() - startMs_;
  const Counters sent = Totals();
  summary.framesCaptured = sent.captured;
  summary.framesEncoded = sent.encoded;
  summary.framesPushed = sent.pushed;
  summary.videoBytesSent = sent.videoBytes;
  summary.audioFramesSent = sent.audioFrames;
  summary.audioBytesSent = sent.audioBytes;
  summary.castSeconds = static_cast<double>(endMs - streamMs_) / 1000.0;
  summary.cpuCores = wall > 0 ? cpu * 1000.0 / static_cast<double>(wall) : 0;
  summary.stages.clear();
  for (int s = 0; s < KelVideoStageTimes::kStageCount; ++s) {
    const auto stage = static_cast<KelVideoStageTimes::Stage>(s);
    const KelVideoStageTimes::Figures f = KelVideoStageTimes::Take(stage);
    if (f.count > 0) summary.stages.push_back({KelVideoStageTimes::Name(stage), f.p50Ms, f.p95Ms});
  }
}

bool HostCaster::Ended() const {
  // A receiver's release (112) ends the stream without a callback.
  return ended_.load() || !session_.IsConnected() || (service_ && service_->StreamIdle());
}

void HostCaster::Stop() {
  if (service_) service_->EndStream();
}
