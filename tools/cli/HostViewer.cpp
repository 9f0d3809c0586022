#include "tools/cli/HostViewer.h"

#include <chrono>
#include <cstdio>

#include "frame/message/MessageRegistry.h"
#include "reverse/KelMediaStreamReversePlayService.h"
#include "reverse/KelReverseRemoteControl.h"
#include "tools/cli/LatestPicture.h"
#include "tools/receiver/Mp4CastWriter.h"

namespace {
constexpr int kOnStartFailed = 0;
constexpr int kOnStartRefused101 = 1;
constexpr int kOnStartRefused102 = 4;
constexpr int kOnReverseScreenSize = 13;
constexpr int kOnReverseScreenQuit = 14;
constexpr int kOnLocalAddress = 15;
constexpr int kOnReverseStreamClosed = 17;
constexpr int kOnRemoteControlPort = 19;
constexpr int kOnCancelled = 23;
// After the size the stream receiver has already connected (or failed to);
// a short grace covers its callback arriving on another thread.
constexpr int kLocalAddressGraceMs = 2000;
}  // namespace

HostViewer::HostViewer(LatestPicture* pictures, Mp4CastWriter* recorder)
    : pictures_(pictures), recorder_(recorder) {
  SetObserver([this](int slot, const std::string& text) { OnCallback(slot, text); });
}

HostViewer::~HostViewer() {
  Stop();
  session_.Disconnect();
  remote_.reset();
  service_.reset();
}

void HostViewer::OnCallback(int slot, const std::string& text) {
  if (verbose_) std::fprintf(stderr, "host callback %2d: %s\n", slot, text.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  switch (slot) {
    case kOnReverseScreenSize:
      sized_ = true;
      break;
    case kOnStartFailed:
    case kOnStartRefused101:
    case kOnStartRefused102:
      failed_ = true;
      failure_ = "the receiver refused: " + text;
      break;
    case kOnReverseScreenQuit:
    case kOnReverseStreamClosed:
    case kOnCancelled:
      if (!ended_) endReason_ = text;
      ended_ = true;
      failed_ = true;
      failure_ = "the receiver ended it: " + text;
      break;
    case kOnRemoteControlPort:
      break;
    default:
      return;
  }
  changed_.notify_all();
}

void HostViewer::OnLocalAddress(std::string ip, int port) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    haveLocal_ = true;
    localIp_ = ip;
    localPort_ = port;
  }
  changed_.notify_all();
  KelHostClient::OnLocalAddress(std::move(ip), port);  // counted and shown like the rest
}

void HostViewer::OnRemoteControlPort(int ok, int info) {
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
  if (service_) return false;
  // Services and routes first: a receiver may speak as soon as the
  // connection is up.
  service_ = std::make_unique<KelMediaStreamReversePlayService>(this, &session_);
  remote_ = std::make_unique<KelReverseRemoteControl>(this, &session_);
  service_->SetStreamUnitObserver(
      [this](const uint8_t* unit, int size, uint32_t timestamp, bool key) {
        units_.fetch_add(1);
        bytes_.fetch_add(static_cast<uint64_t>(size));
        if (recorder_) recorder_->AddVideoUnit(timestamp, unit, static_cast<uint32_t>(size), key);
      });
  KelMediaStreamReversePlayService* service = service_.get();
  session_.RegisterGroupHandler(MessageGroup::kDesktop,
                                [service](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
                                  service->TryParse(m);
                                });
  KelReverseRemoteControl* remote = remote_.get();
  session_.RegisterGroupHandler(MessageGroup::kControl,
                                [remote](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
                                  remote->TryParse(m);
                                });
  return session_.Connect(ip, port);
}

bool HostViewer::Start(int timeoutMs, std::string* error) {
  if (!service_ || !session_.IsConnected()) {
    if (error) *error = "not connected";
    return false;
  }
  service_->StartReverseScreen();
  started_ = true;
  std::unique_lock<std::mutex> lock(mutex_);
  const bool answered = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                          [this] { return sized_ || failed_; });
  if (!answered || failed_) {
    if (error) *error = answered ? failure_ : "no answer from the receiver";
    return false;
  }
  if (!changed_.wait_for(lock, std::chrono::milliseconds(kLocalAddressGraceMs),
                         [this] { return haveLocal_ || failed_; }) ||
      failed_) {
    if (error) *error = failed_ ? failure_ : "the receiver's stream port cannot be reached";
    return false;
  }
  const std::string ip = localIp_;
  const int port = localPort_;
  lock.unlock();
  service_->OnReverseScreenResp(ip, port);
  remote_->StartReverRemoteControl();
  return true;
}

void HostViewer::Service() {
  if (controlStarted_ || !controlOk_.load()) return;
  controlStarted_ = true;
  remote_->Start();
}

bool HostViewer::Ended(std::string* reason) const {
  std::lock_guard<std::mutex> lock(mutex_);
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
  started_ = false;
  if (remote_) remote_->StopUDPHeartBeat();
  service_->StopReverseScreen();
}

void HostViewer::Count(bool sent) { (sent ? inputSent_ : inputFailed_).fetch_add(1); }

void HostViewer::OnPictureRect(int width, int height, int left, int top) {
  if (remote_) remote_->SetYuvRect(width, height, left, top);
}

void HostViewer::OnMouse(SdlPictureWindow::Mouse event, int x, int y) {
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
  Count(remote_->ReverseRemoteControlWheelPoint(x, y, x + dx * kWheelPixelsPerNotch,
                                                y + dy * kWheelPixelsPerNotch, 0));
}

void HostViewer::OnKey(int scancode, bool down, bool /*repeat*/, int modifiers) {
  if (!remote_ || !controlOk_.load()) return;
  Count(remote_->ReverseRemoteControlKeyboard(scancode, down ? 1 : 0, modifiers));
}
