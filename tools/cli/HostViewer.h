// The host side of a reverse screen, as a host application would drive it:
// a reference host session connected to a receiver's control port, the
// callbacks (this object is the host's client), KelMediaStreamReversePlayService
// fed every message of the reverse-screen group and KelReverseRemoteControl
// fed the remote-control group.
//
// Start asks for the receiver's screen and, when the receiver has answered
// with its size and the stream receiver is connected (OnLocalAddress), gives
// the go-ahead (OnReverseScreenResp with that local address); then it asks for
// the remote-control port. Every picture (OnRenderFrame, on the renderer's
// thread) is copied into the LatestPicture slot; each H.264 unit goes to the
// recorder, when there is one, as it arrives (on the decoder's thread).
// Window input (SdlPictureWindow::Listener, on the window's thread) goes to
// the receiver through the remote control, positions measured against the
// picture's rectangle in the window.
//
// Mouse actions sent (the device reads them; the library passes them on):
// kMove, kLeftDown, kLeftUp, kRightDown, kRightUp, kMiddleDown, kMiddleUp
// below; the wheel as a two-point gesture of 40 window pixels per notch
// (ReverseRemoteControlWheelPoint); keys as (USB HID usage, 1 down / 0 up,
// modifier bits of SdlPictureWindow).
//
// A start answer the service does not act on (any refusal but -100, -101
// and -102) ends Start at once with its code and reason. Documents the
// receiver offers meanwhile go to HostDocuments (SetDocuments).
//
// Threads: one owner thread calls Connect, Start, Service, Stop and the
// accessors; the callbacks come from the session's and the stages' threads
// and only record, copy and signal. The destructor stops the reverse screen,
// then disconnects (joining the session's thread) before the services go.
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
#include "tools/cli/SdlPictureWindow.h"

namespace kelcast {

class KelMediaStreamReversePlayService;
class KelReverseRemoteControl;
class LatestPicture;
class Mp4CastWriter;

class HostViewer : public KelHostClient, public SdlPictureWindow::Listener {
 public:
  static constexpr int kMove = 0;
  static constexpr int kLeftDown = 1;
  static constexpr int kLeftUp = 2;
  static constexpr int kRightDown = 3;
  static constexpr int kRightUp = 4;
  static constexpr int kMiddleDown = 5;
  static constexpr int kMiddleUp = 6;
  static constexpr int kWheelPixelsPerNotch = 40;

  // `pictures` must outlive this object; `recorder` may be null.
  HostViewer(LatestPicture* pictures, Mp4CastWriter* recorder);
  ~HostViewer() override;
  HostViewer(const HostViewer&) = delete;
  HostViewer& operator=(const HostViewer&) = delete;

  // Where offered documents go (empty: refused) and who hears how each
  // ended; before Connect. Without it every offer is refused unreported.
  void SetDocuments(const std::string& folder, HostDocuments::Report report);
  bool Connect(const std::string& ip, uint16_t port);
  // False with `error` set when the receiver refuses, quits, does not answer
  // within `timeoutMs`, or its stream port cannot be reached.
  bool Start(int timeoutMs, std::string* error);
  // On the owner's thread from time to time: starts the remote control's
  // keep-alive once the receiver has named its port.
  void Service();
  // After Start: the receiver closed or quit the stream, cancelled, or the
  // control connection went away; `reason` says which.
  bool Ended(std::string* reason = nullptr) const;
  // Tells the receiver to stop and tears the pipeline down.
  void Stop();
  // After Stop: disconnects, then every document offered, as it ended.
  std::vector<HostDocuments::Document> FinishDocuments();

  int Width() const { return width_.load(); }
  int Height() const { return height_.load(); }
  uint64_t PicturesReceived() const { return received_.load(); }
  uint64_t UnitsReceived() const { return units_.load(); }  // H.264 access units
  uint64_t BytesReceived() const { return bytes_.load(); }
  bool RemoteControlReady() const { return controlOk_.load(); }
  uint64_t InputSent() const { return inputSent_.load(); }
  uint64_t InputFailed() const { return inputFailed_.load(); }

  // KelHostClient
  void OnLocalAddress(std::string ip, int port) override;
  void OnRenderFrame(int width, int height, unsigned char** planes, int* strides) override;
  void OnRemoteControlPort(int ok, int info) override;
  void OnDocumentOffer(std::string fileName, int source) override;
  void OnDocumentReceived(std::string fileName, long long size, const char* data) override;

  // SdlPictureWindow::Listener
  void OnPictureRect(int width, int height, int left, int top) override;
  void OnMouse(SdlPictureWindow::Mouse event, int x, int y) override;
  void OnWheel(int x, int y, int dx, int dy) override;
  void OnKey(int scancode, bool down, bool repeat, int modifiers) override;

 private:
  void OnCallback(int slot, const std::string& text);
  // A start answer's result the service leaves unanswered.
  void OnDesktopMessage(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void Count(bool sent);

  LatestPicture* const pictures_;
  Mp4CastWriter* const recorder_;
  KelHostSession session_;
  std::unique_ptr<KelMediaStreamReversePlayService> service_;
  std::unique_ptr<KelReverseRemoteControl> remote_;
  std::unique_ptr<HostDocuments> documents_;  // set before Connect
  bool started_ = false;         // owner thread
  bool controlStarted_ = false;  // owner thread

  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable changed_;
  bool sized_ = false;
  bool haveLocal_ = false;
  std::string localIp_;
  int localPort_ = 0;
  bool failed_ = false;
  std::string failure_;
  bool ended_ = false;
  std::string endReason_;

  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> units_{0};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<bool> controlOk_{false};
  std::atomic<uint64_t> inputSent_{0};
  std::atomic<uint64_t> inputFailed_{0};
};

}  // namespace kelcast
