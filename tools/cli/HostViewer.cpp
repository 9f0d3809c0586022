/*
 * Shows a receiver's screen on this host and sends mouse, wheel and key input back. Connect builds
 * the services and message routes, Start asks for the screen and waits for its size and the local
 * stream address, and Service starts the input side once its port is reported ready. Callbacks
 * record what happened under mutex_ and signal changed_, on which Start waits, while counters and
 * the control flag are atomics. Pictures go to the picture store, encoded units to the optional
 * recorder.
 */
#include "tools/cli/HostViewer.h"

#include <chrono>
#include <cstdio>

#include "host/KelHostSlot.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkDesktop.h"
#include "reverse/KelMediaStreamReversePlayService.h"
#include "reverse/KelReverseRemoteControl.h"
#include "tools/cli/LatestPicture.h"
#include "tools/receiver/Mp4CastWriter.h"

namespace kelcast {

namespace {
constexpr int kAnswerCommand = 101;  // RDResponseMessage
constexpr int kAccepted = 1;
// After the size the stream receiver has already connected (or failed to);
// a short grace covers its callback arriving on another thread.
constexpr int kLocalAddressGraceMs = 2000;
}  // namespace

// `pictures` must not be null, as OnRenderFrame uses it untested; `recorder` may be null, which
// turns recording off.
HostViewer::HostViewer(LatestPicture* pictures, Mp4CastWriter* recorder)
    : pictures_(pictures), recorder_(recorder) {
  SetObserver([this](int slot, const std::string& text) { OnCallback(slot, text); });
}

HostViewer::~HostViewer() {
  // The order matters: the group handlers hold plain pointers to remote_ and service_, so the
  // session is disconnected before either is destroyed.
  Stop();
  session_.Disconnect();
  if (documents_) documents_->Shutdown();  // its receivers call back into this object
  remote_.reset();
  service_.reset();
}

// What ended or refused the view, in words.
void HostViewer::OnCallback(int slot, const std::string& /*text*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (slot) {
    case KelHostSlot::kOnReverseScreenSize:
      sized_ = true;
      break;
    case KelHostSlot::kOnStartFailed:
      if (failed_) break;  // -100 says so first
      failed_ = true;
      failure_ = "the receiver did not answer in time";
      break;
    case KelHostSlot::kOnStartRefused101:
    case KelHostSlot::kOnStartRefused102:
      failed_ = true;
      failure_ = std::string("the receiver refused to show its screen (") +
                 (slot == KelHostSlot::kOnStartRefused101 ? "-101" : "-102") + ")";
      break;
    case KelHostSlot::kOnReverseScreenQuit:
    case KelHostSlot::kOnReverseStreamClosed:
    case KelHostSlot::kOnCancelled: {
      const std::string why = slot == KelHostSlot::kOnReverseScreenQuit    ? "the receiver stopped its screen"
                              : slot == KelHostSlot::kOnReverseStreamClosed ? "the receiver closed the stream"
                                                               : "the receiver cancelled";
      // The first ending keeps its words: a screen quit followed by a closed stream still reads
      // "the receiver stopped its screen". failed_ is set as well, so that a Start still waiting
      // returns at once.
      if (!ended_) endReason_ = why;
      ended_ = true;
      if (!failed_) failure_ = why;
      failed_ = true;
      break;
    }
    case KelHostSlot::kOnRemoteControlPort:
      break;
    default:
      // Other callbacks change nothing that Start waits for, so they wake nobody.
      return;
  }
  changed_.notify_all();
}

void HostViewer::OnDesktopMessage(const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  if (message->command != kAnswerCommand) return;
  auto answer = std::dynamic_pointer_cast<SDK_Desktop::RDResponseMessage>(message);
  if (!answer) return;
  const int result = answer->result;
  // These three are left to the service and the callbacks that follow from it; the other results
  // get their words here, before the service parses the message.
  if (result == kAccepted || result == -101 || result == -102) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    // A result of -100 with the reason "busy" gives "the receiver could not start its screen
    // (-100): busy".
    failure_ = result == -100 ? "the receiver could not start its screen (-100)"
                              : "the receiver refused to show its screen (" +
                                    std::to_string(result) + ")";
    if (!answer->failReason.empty()) failure_ += ": " + answer->failReason;
  }
  changed_.notify_all();
}

void HostViewer::SetDocuments(const std::string& folder, HostDocuments::Report report) {
  // Connect has attached the documents' handlers by then, and they point at the present object, so
  // it must not be replaced.
  if (service_) return;  // connected already
  documents_ = std::make_unique<HostDocuments>(this, &session_, folder, std::move(report));
}

std::vector<HostDocuments::Document> HostViewer::FinishDocuments() {
  Stop();
  session_.Disconnect();
  return documents_ ? documents_->Finish() : std::vector<HostDocuments::Document>();
}

void HostViewer::OnDocumentOffer(std::string fileName, int source) {
  KelHostClient::OnDocumentOffer(fileName, source);
  if (documents_) documents_->OnOffer(fileName, source);
}

void HostViewer::OnDocumentReceived(std::string fileName, long long size, const char* data) {
  KelHostClient::OnDocumentReceived(fileName, size, data);
  if (documents_) documents_->OnReceived(fileName, size, data);
}

void HostViewer::OnLocalAddress(std::string ip, int port) {
  {
    // The lock ends with this block, before the base call, because the observer leads to
    // OnCallback, which locks mutex_ too.
    std::lock_guard<std::mutex> lock(mutex_);
    haveLocal_ = true;
    localIp_ = ip;
    localPort_ = port;
  }
  changed_.notify_all();
  KelHostClient::OnLocalAddress(std::move(ip), port);  // counted and shown like the rest
}

void HostViewer::OnRemoteControlPort(int ok, int info) {
  // Opens the gate that Service and the input handlers test; a later report with another value
  // closes it for input again.
  controlOk_.store(ok == 1);
  KelHostClient::OnRemoteControlPort(ok, info);
}

void HostViewer::OnRenderFrame(int width, int height, unsigned char** planes, int* strides) {
  // Not recorded through the observer: one line per picture is noise.
  if (!pictures_->Put(width, height, planes, strides)) return;
  width_.store(width);
  height_.store(height);
  received_.fetch_add(1);
  if (recorder_) recorder_->SetVideoSize(width, height);
}

bool HostViewer::Connect(const std::string& ip, uint16_t port) {
  // One call per object: service_ stays set even when the session fails to connect, so a second
  // call returns false.
  if (service_) return false;
  // Services and routes first: a receiver may speak as soon as the
  // connection is up.
  service_ = std::make_unique<KelMediaStreamReversePlayService>(this, &session_);
  remote_ = std::make_unique<KelReverseRemoteControl>(this, &session_);
  service_->SetStreamUnitObserver(
      [this](const uint8_t* unit, int size, uint32_t timestamp, bool key) {
        // Counts encoded units as they arrive, whereas received_ counts decoded pictures, so the
        // two can differ.
        units_.fetch_add(1);
        bytes_.fetch_add(static_cast<uint64_t>(size));
        if (recorder_) recorder_->AddVideoUnit(timestamp, unit, static_cast<uint32_t>(size), key);
      });
  KelMediaStreamReversePlayService* service = service_.get();
  session_.RegisterGroupHandler(MessageGroup::kDesktop,
                                [this, service](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
                                  OnDesktopMessage(m);  // first: its words win
                                  service->TryParse(m);
                                });
  // Without SetDocuments an empty folder is used, so offers are answered with a refusal and nobody
  // is told.
  if (!documents_) documents_ = std::make_unique<HostDocuments>(this, &session_, "", nullptr);
  documents_->Attach(session_);
  KelReverseRemoteControl* remote = remote_.get();
  session_.RegisterGroupHandler(MessageGroup::kControl,
                                [remote](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
                                  remote->TryParse(m);
                                });
  return session_.Connect(ip, port);
}

// Waits twice: up to `timeoutMs` for the size, then up to 2000 ms more for the local address, so a
// `timeoutMs` of 5000 can take about 7000. A failure recorded meanwhile ends either wait at once.
bool HostViewer::Start(int timeoutMs, std::string* error) {
  if (!service_ || !session_.IsConnected()) {
    if (error) *error = "not connected";
    return false;
  }
  service_->StartReverseScreen();
  // Set before the answer is known, so that Stop also withdraws a request that was refused or
  // timed out.
  started_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  const bool answered = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [this] { return sized_ || failed_; });
  if (!answered || failed_) {
    if (error) *error = answered ? failure_ : "no answer from the receiver";
    return false;
  }
  // The wait also succeeds on failed_, hence the second test, which lets a failure win over an
  // address that has arrived.
  if (!changed_.wait_for(lock, std::chrono::milliseconds(kLocalAddressGraceMs),
                         [this] { return haveLocal_ || failed_; }) ||
      failed_) {
    if (error) *error = failed_ ? failure_ : "the receiver's stream port cannot be reached";
    return false;
  }
  const std::string ip = localIp_;
  const int port = localPort_;
  // The address is copied and the lock released first, since callbacks set off by the calls below
  // need mutex_.
  lock.unlock();
  service_->OnReverseScreenResp(ip, port);
  remote_->StartReverRemoteControl();
  return true;
}

// Made to be called repeatedly: it does nothing until the port is reported ready, then starts the
// input side once, on the caller's thread and not the callback's.
void HostViewer::Service() {
  if (controlStarted_ || !controlOk_.load()) return;
  controlStarted_ = true;
  remote_->Start();
}

bool HostViewer::Ended(std::string* reason) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A recorded ending goes before the closed connection, so the receiver's own reason is given
  // when both hold. A refused start alone does not count as ended.
  if (ended_) {
    if (reason) *reason = endReason_;
    return true;
  }
  if (!session_.IsConnected()) {
    if (reason) *reason = "the control connection closed";
    return true;
  }
  return false;
}

void HostViewer::Stop() {
  if (!started_ || !service_) return;
  // Cleared first, so the destructor's Stop does nothing after the one in FinishDocuments.
  started_ = false;
  if (remote_) remote_->StopUDPHeartBeat();
  service_->StopReverseScreen();
}

void HostViewer::Count(bool sent) { (sent ? inputSent_ : inputFailed_).fetch_add(1); }

void HostViewer::OnPictureRect(int width, int height, int left, int top) {
  // Not held back by controlOk_, unlike the input below, so a rectangle given before the port is
  // ready still gets through.
  if (remote_) remote_->SetYuvRect(width, height, left, top);
}

void HostViewer::OnMouse(SdlPictureWindow::Mouse event, int x, int y) {
  // Input before the port is ready is dropped and counted neither as sent nor as failed.
  if (!remote_ || !controlOk_.load()) return;
  int action = kMove;
  switch (event) {
    case SdlPictureWindow::Mouse::kMove: action = kMove; break;
    case SdlPictureWindow::Mouse::kLeftDown: action = kLeftDown; break;
    case SdlPictureWindow::Mouse::kLeftUp: action = kLeftUp; break;
    case SdlPictureWindow::Mouse::kRightDown: action = kRightDown; break;
    case SdlPictureWindow::Mouse::kRightUp: action = kRightUp; break;
    case SdlPictureWindow::Mouse::kMiddleDown: action = kMiddleDown; break;
    case SdlPictureWindow::Mouse::kMiddleUp: action = kMiddleUp; break;
  }
  Count(remote_->ReverseRemoteControl(static_cast<float>(x), static_cast<float>(y), action));
}

void HostViewer::OnWheel(int x, int y, int dx, int dy) {
  if (!remote_ || !controlOk_.load() || (dx == 0 && dy == 0)) return;
  // The wheel is sent as a movement from the pointer to a second point. At (100, 200) with dx 0
  // and dy -2, that point is x 100 and y 200 minus twice kWheelPixelsPerNotch.
  Count(remote_->ReverseRemoteControlWheelPoint(x, y, x + dx * kWheelPixelsPerNotch,
                                                y + dy * kWheelPixelsPerNotch, 0));
}

void HostViewer::OnKey(int scancode, bool down, bool /*repeat*/, int modifiers) {
  if (!remote_ || !controlOk_.load()) return;
  // The repeat flag is ignored, so a held key is sent as further key-downs.
  Count(remote_->ReverseRemoteControlKeyboard(scancode, down ? 1 : 0, modifiers));
}

}  // namespace kelcast
