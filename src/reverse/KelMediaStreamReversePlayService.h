// The reverse screen: asks the device for its screen (RDRequestMessage, group
// 4 command 1) and, when it accepts, builds the receive pipeline
//
//   stream receiver --q8 chunks--> H.264 decoder --q8 pictures--> renderer --> OnRenderFrame
//
// connected to the stream port the device names. The host learns the size
// (OnReverseScreenSize), then calls OnReverseScreenResp, which tells the
// device where to cast (CastStartMessage) and starts the receiver's worker.
//
// Owner: the host, for the life of its connection; the client and the session
// are not owned (the session may be null: nothing is sent then). The host's
// threads call the operations; the session's receiving thread calls TryParse.
// One recursive lock serialises every change of the pipeline; it is held
// while the pipeline is built (OnLocalAddress and OnReverseScreenSize are
// called under it) and while the stages are stopped and joined. TryParse
// takes it too, for its checks and stops of the receiver, so an answer or a
// quit never races a teardown on the host's thread. Host callbacks made by the stages' own
// workers (15 from the receiver, 16 from the renderer, 17 from a receiver that
// ends a silent stream) must not call this service back synchronously: its
// teardown joins those workers. A request the device does not answer within
// 15 s is reported once as OnStartFailed(1).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "frame/KelTimer.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/IKelMediaStreamReversePlayService.h"

namespace kelcast {

class KelMediaVideoReversePusher;
class KelVideoStreamDecoder;
class KelVideoStreamRenderer;

class KelMediaStreamReversePlayService : public IKelMediaStreamReversePlayService {
 public:
  static constexpr int64_t kRequestTimeoutMs = 15000;

  KelMediaStreamReversePlayService(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session);
  ~KelMediaStreamReversePlayService() override;
  KelMediaStreamReversePlayService(const KelMediaStreamReversePlayService&) = delete;
  KelMediaStreamReversePlayService& operator=(const KelMediaStreamReversePlayService&) = delete;

  void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) override;
  void StartReverseScreen() override;
  void StopReverseScreen() override;
  void OnReverseScreenResp(std::string ip, int port) override;
  // Forwards to OnRenderFrame unchanged, whatever the state; no lock.
  void SetRendererData(int width, int height, unsigned char** planes, int* strides) override;

  // Copied into the stream receiver when it is built; later registrations do
  // not reach a receiver that exists.
  void RegisterTcpStatusCallback(std::function<void()> callback);
  // The same for the decoder's unit observer (KelVideoStreamDecoder): every
  // H.264 access unit as it arrives, on the decoder's thread. It must not
  // call this service back (its teardown joins that thread).
  void SetStreamUnitObserver(
      std::function<void(const uint8_t* unit, int size, uint32_t timestamp, bool key)> observer);

  // Diagnostics (and tests): whether a pipeline exists, and whether its
  // receiver's worker runs.
  bool HasPipeline() const;
  bool ReceiverWorking() const;

  // Test hook: the request time-out of services made from now on (ms).
  static void SetRequestTimeoutForTesting(int64_t milliseconds);

 protected:
  void ProcessRespStart(int port, int width, int height);
  void Release();

 private:
  void OnStartRequestTimeout();
  void OnAnswer(const std::shared_ptr<SDK_Message::MessageHeader>& msg);
  void OnQuit(const std::shared_ptr<SDK_Message::MessageHeader>& msg);
  void StopReceiverLocked();  // lock_ held
  bool Send(const std::shared_ptr<SDK_Message::MessageHeader>& msg);

  IKelMediaStreamPlayClient* client_;
  KelMediaPlaySession* session_;
  KelMediaVideoReversePusher* receiver_ = nullptr;      // owned; guarded by lock_
  std::shared_ptr<KelVideoStreamDecoder> decoder_;      // guarded by lock_
  std::shared_ptr<KelVideoStreamRenderer> renderer_;    // guarded by lock_
  mutable std::recursive_mutex lock_;
  std::unique_ptr<KelUtils::KelTimer> requestTimer_;
  std::atomic<bool> requestPending_{false};
  std::function<void()> tcpStatusCallback_;             // guarded by lock_
  std::function<void(const uint8_t*, int, uint32_t, bool)> unitObserver_;  // guarded by lock_
};

}  // namespace kelcast
