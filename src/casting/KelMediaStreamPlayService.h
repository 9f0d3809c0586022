// The casting service: the PC's screen and system audio to the receiver.
//
// Owner: the host, one per connection to a receiver; it owns neither the
// client nor the session, which must outlive the service. The service owns
// the stages it builds (video: capturer, transcoder, encoder, pusher; audio:
// recorder, encoder, pusher), its start timer, its touch-back server and its
// own worker thread (the slide-show watch of extended-screen casting).
//
// Use: the host feeds every received message of the casting group to
// TryParse, calls Start (or StartOccupy), answers OnStreamReady with
// StartStream, and ends with EndStream or by destroying the service. The
// receiver may end the cast itself (command 112) or refuse it. The
// receiver's display size (command 105) is the transcoder's target: until one
// has arrived the video stages have no picture size to encode at.
//
// States: Idle -> Requesting (Start) -> Working (StartStream) -> Idle
// (Release, time-out). The start timer spans the request to StartStream: a
// host that has not called StartStream within the time-out hears
// OnStartFailed(1) and the state is Idle again (the chains stay built).
//
// Parts: KelCastStartHandshake (the state and the start timer), KelCastChain
// (the stages), KelCastControls (display and interaction), KelCastCongestion
// (the bitrate); the service routes the receiver's messages and the host's
// operations to them and builds the chains on the receiver's answers.
//
// Threads: the host's threads (operations), the session's receiving thread
// (TryParse), the start timer's thread (the time-out and the host's
// OnStartFailed), the service's worker (SendPPTMode), the congestion
// controller's thread (the bitrate callback). m_mutex, the chain lock, guards
// building, starting and tearing down the chains and every use of a stage.
// It is recursive because the host may call the service back from the
// callbacks made with it held, which hosts rely on: OnStreamReady (a host may
// answer it with StartStream at once), OnStreamQuit (command 103),
// OnDisplaySizeChanged, OnOrientationChanged and OnPreviewReady. Every other
// host callback is made with no lock of the service held. Release first
// tells the worker to stop, and the worker gives up waiting for m_mutex once
// told, so a Release never waits for a worker that waits for the lock; a
// stage blocked on a full queue is woken by the next stage's stop. The start
// timer is disarmed before m_mutex is taken, so the host may call the service
// from OnStartFailed; a host callback on a stage thread must not wait for an
// operation that takes m_mutex while a Release runs. Destruction returns
// promptly in any state; never destroy the service from inside one of its
// own callbacks.
//
// Lost media connections: when the host's callback receiver also derives
// from IKelMediaConnectionClient, every pusher the service builds (by a start
// answer, a preview or ReConnectPlay) reports the end of its connection
// there, on the pusher's thread with no lock of the service held. The host
// rebuilds from its own thread: EndStream, then ReConnectPlay, then
// StartStream when OnStreamReady comes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "casting/KelCastChain.h"
#include "casting/KelCastCongestion.h"
#include "casting/KelCastControls.h"
#include "casting/KelCastSender.h"
#include "casting/KelCastStartHandshake.h"
#include "frame/Thread.h"
#include "kelcast/IKelMediaConnectionClient.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/IKelMediaStreamPlayService.h"
#include "platform/WinTypes.h"

namespace kelcast {

class KelKeybdMouseServer;

class KelMediaStreamPlayService : public Thread, public IKelMediaStreamPlayService {
 public:
  enum StreamState : int32_t { Idle = 0, Requesting = 1, Working = 2 };

  static constexpr int64_t kStartTimeoutMs = 15000;

  KelMediaStreamPlayService(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session);
  ~KelMediaStreamPlayService() override;

  // IKelMediaStreamPlayService
  void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& message) override;
  bool Start(bool noTimeout, AuthorizeMode mode) override;
  bool StartOccupy() override;
  bool Pause() override;
  bool Resume() override;
  bool FullScreen(bool on) override;
  bool EndPushingStreamAndNotifyServer() override;
  void EndStream() override;
  bool ChangeOrientation(eOrientation orientation) override;
  IKelMediaStreamPlayClient::eTbRetCode OpenTouchBack() override;
  bool CloseTouchBack() override;
  bool Fill(FillState state) override;
  void SetWindowInfo(int window, MirrorType type) override;
  void CutoverWindowHwnd(int window, MirrorType type) override;
  bool StartStream() override;
  void ChangeBitRate(double level) override;
  bool StreamIdle() const override { return m_handshake.Now() == KelCastStartHandshake::kIdle; }
  bool StreamWorking() const override {
    return m_handshake.Now() == KelCastStartHandshake::kWorking;
  }
  bool StreamRequesting() const override {
    return m_handshake.Now() == KelCastStartHandshake::kRequesting;
  }
  void SendPPTMode(bool showing) const override;
  int SwitchExtendScreen(bool on) override;
  void ReConnectPlay() override;
  void SetPrivacyHideAppOn(bool on) override;
  void SetPrivacyFilterWindowsVertor(const std::vector<int>& windows) override;

  // Handed to every video pusher that a start answer or a preview builds.
  void RegisterTcpStatusCallback(std::function<void()> callback) override;
  // Whether the cast pictures show the pointer (on by default); a running
  // capturer follows at its next picture.
  void SetCursorVisible(bool visible) override;
  void JudgeTouchInfo(double x, double y, long value) override;
  void SetMirrorToolbarTouch(bool on) override;

  // Thread slot 1: ends the service's own worker.
  void Stop() override;

  // --- for tests
  // The stages (null when not built); valid until the next Release, which
  // another thread may run: read under m_mutex.
  KelMediaVideoCapturer* Capturer() const { return Guarded(&KelCastChain::Capturer); }
  KelMediaVideoTranscoder* Transcoder() const { return Guarded(&KelCastChain::Transcoder); }
  KelMediaVideoEncoder* VideoEncoder() const { return Guarded(&KelCastChain::VideoEncoder); }
  KelMediaVideoPusher* VideoPusher() const { return Guarded(&KelCastChain::VideoPusher); }
  KelMediaAudioRecorder* AudioRecorder() const { return Guarded(&KelCastChain::AudioRecorder); }
  KelMediaAudioEncoder* AudioEncoder() const { return Guarded(&KelCastChain::AudioEncoder); }
  KelMediaAudioPusher* AudioPusher() const { return Guarded(&KelCastChain::AudioPusher); }
  KelKeybdMouseServer* TouchServer() { return m_controls.TouchServer(); }
  int ServerWidth() const { return m_serverWidth.load(); }
  int ServerHeight() const { return m_serverHeight.load(); }
  bool PreviewMode() const { return m_controls.PreviewMode(); }
  bool ExtendMode() const { return m_controls.ExtendMode(); }
  bool WorkerRunning() const { return m_pptWatchRunning.load(); }
  int OskResult() const { return m_controls.OskResult(); }
  // The process-wide copies ReConnectPlay builds from.
  static int LastServerWidth();
  static int LastServerHeight();
  static uint16_t LastVideoPort();
  static uint16_t LastAudioPort();

 protected:
  void ProcessRespStart(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void ProcessRespOpenTouchBack(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void ProcessMouseStateChanged(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void ProcessPreview(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void Release();
  void SendPlayTypeToServer(int type);

  void WorkingFunc() override;

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;

  static_assert(int{Idle} == int{KelCastStartHandshake::kIdle} &&
                    int{Requesting} == int{KelCastStartHandshake::kRequesting} &&
                    int{Working} == int{KelCastStartHandshake::kWorking},
                "one numbering of the stream state");

  template <typename T>
  T* Guarded(T* (KelCastChain::*stage)() const) const {
    Lock lock(m_mutex);
    return (m_chain.*stage)();
  }
  void ProcessDisplaySize(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void ProcessStreamQuit(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  // The accepted answer's chains on the primary screen `screen` (m_mutex
  // held by the caller).
  void BuildOnAnswer(const SDK_AVStream::MediaPortMessage& ports, const RECT& screen);
  // The encoder's nominal frame rate from the receiver's last display message.
  int NominalFps() const;
  // What a new capturer takes from the receiver and the host.
  KelCastChain::CapturerSettings CapturerSettings(bool withFps, bool withPrivacy) const;
  // The worker (the slide-show watch) unless it runs; m_mutex held.
  void EnsureWorker();
  void RestartWorker();
  // SendPPTMode on the worker's thread: gives up when told to stop while
  // waiting for m_mutex.
  void ReportPPTMode(bool showing);

  IKelMediaStreamPlayClient* const m_client;
  KelMediaPlaySession* const m_session;
  const KelCastSender m_sender;
  // The chain lock (see Threads above).
  mutable std::recursive_mutex m_mutex;
  KelCastChain m_chain;               // under m_mutex
  KelCastStartHandshake m_handshake;  // its own atomics and timer
  // After the chain and the lock they use, so that they go first.
  KelCastControls m_controls;
  KelCastCongestion m_congestion;

  // The rest needs no lock.
  std::atomic<bool> m_pptWatchRunning{true};  // cleared by the worker as it ends
  std::atomic<bool> m_paused{false};
  // The receiver's last display message.
  std::atomic<int32_t> m_serverWidth{0};
  std::atomic<int32_t> m_serverHeight{0};
  std::atomic<int32_t> m_sdkVersion{0};
  std::atomic<bool> m_keepSending{true};
  std::atomic<int32_t> m_desireFps{0};
};

}  // namespace kelcast
