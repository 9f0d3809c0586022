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
// Threads: the host's threads (operations), the session's receiving thread
// (TryParse), the start timer's thread (OnStartRequestTimeout and the host's
// OnStartFailed), the service's worker (SendPPTMode), the congestion
// controller's thread (the bitrate callback). m_mutex (recursive) guards
// building, starting and tearing down the chains; OnStreamReady,
// OnStreamQuit, OnDisplaySizeChanged, OnOrientationChanged and
// OnPreviewReady are called with it held. Release first tells the worker to
// stop, and the worker gives up waiting for m_mutex once told, so a Release
// never waits for a worker that waits for the lock; a stage blocked on a full
// queue is woken by the next stage's stop. The start timer is disarmed before
// m_mutex is taken, so the host may call the service from OnStartFailed; a
// host callback on a stage thread must not wait for an operation that takes
// m_mutex while a Release runs. Destruction returns promptly in any state;
// never destroy the service from inside one of its own callbacks.
//
// Lost media connections: when the host's callback receiver also derives
// from IKelMediaConnectionClient, every pusher the service builds (by a start
// answer, a preview or ReConnectPlay) reports the end of its connection
// there, on the pusher's thread with no lock of the service held. The host
// rebuilds from its own thread: EndStream, then ReConnectPlay, then
// StartStream when OnStreamReady comes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "casting/KelCastKeyboard.h"
#include "casting/KelCastTouchBack.h"
#include "frame/Thread.h"
#include "kelcast/IKelMediaConnectionClient.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/IKelMediaStreamPlayService.h"
#include "platform/WinTypes.h"
#include "platform/net/WinSock.h"

class ExtendScreenMonitor;
class KelKeybdMouseServer;
class KelMediaAudioEncoder;
class KelMediaAudioPusher;
class KelMediaAudioRecorder;
class KelMediaVideoCapturer;
class KelMediaVideoEncoder;
class KelMediaVideoPusher;
class KelMediaVideoTranscoder;
namespace KelUtils {
class KelTimer;
}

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
  bool StreamIdle() const override { return m_state.load() == Idle; }
  bool StreamWorking() const override { return m_state.load() == Working; }
  bool StreamRequesting() const override { return m_state.load() == Requesting; }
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
  // The start time-out of services constructed afterwards (0 restores the default).
  static void SetStartTimeoutForTest(int64_t milliseconds);
  // The stages (null when not built); valid until the next Release, which
  // another thread may run: read under m_mutex.
  KelMediaVideoCapturer* Capturer() const { return Guarded(m_capturer); }
  KelMediaVideoTranscoder* Transcoder() const { return Guarded(m_transcoder); }
  KelMediaVideoEncoder* VideoEncoder() const { return Guarded(m_videoEncoder); }
  KelMediaVideoPusher* VideoPusher() const { return Guarded(m_videoPusher); }
  KelMediaAudioRecorder* AudioRecorder() const { return Guarded(m_audioRecorder); }
  KelMediaAudioEncoder* AudioEncoder() const { return Guarded(m_audioEncoder); }
  KelMediaAudioPusher* AudioPusher() const { return Guarded(m_audioPusher); }
  KelKeybdMouseServer* TouchServer() { return m_touchBack.Server(); }
  int ServerWidth() const { return m_serverWidth.load(); }
  int ServerHeight() const { return m_serverHeight.load(); }
  bool PreviewMode() const { return m_previewMode.load(); }
  bool ExtendMode() const { return m_extendMode.load(); }
  bool WorkerRunning() const { return m_pptWatchRunning.load(); }
  int OskResult() const { return m_keyboard.OskResult(); }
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
  void StopBlocking() override;

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;

  template <typename T>
  T* Guarded(T* const& stage) const {
    Lock lock(m_mutex);
    return stage;
  }
  bool SendStartRequest(int occupy, AuthorizeMode mode);
  void OnStartRequestTimeout();
  void SendCtcpPortMessage();
  void CtcpChangeBitrateCallback(int rate);

  void ProcessDisplaySize(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void ProcessStreamQuit(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  // Steps shared by the start answer and the reconnection (m_mutex held):
  // the extended-screen setting, program and mode; returns the extended
  // screen's rectangle.
  RECT ApplyExtendScreen();
  // The extended-screen setting and its companion program follow
  // m_extendMode and castWindow.
  void ConfigureExtendScreenExe();
  // Build the missing stages back to front, each wired to the next.
  void BuildVideoPusher(uint16_t port, bool withStatusCallback, bool withExtendFlag);
  void BuildVideoEncoder();
  // The encoder's nominal frame rate from the receiver's last display message.
  int NominalFps() const;
  void BuildTranscoder();
  void BuildCapturer(bool withFps, bool withPrivacy);
  // PrepareCapture and the privacy switch of a capturer just built, once its
  // capture type is set.
  void PrepareNewCapturer();
  void BuildAudioChain(uint16_t port);
  // Registers the bitrate callback and connects the controller when
  // adaptive bitrate applies; sets the pusher's flag accordingly.
  void SetUpCongestionControl();
  void RestartWorker();
  sockaddr ReceiverAddress() const;
  std::string ReceiverIp() const;
  // Stops and deletes every stage (m_mutex held).
  void DestroyStages();
  bool Send(const std::shared_ptr<SDK_Message::MessageHeader>& message) const;
  // Takes m_mutex for the worker: false when the worker was told to stop
  // while waiting.
  bool LockForWorker(Lock& lock) const;

  // Hands a new pusher the host's loss report and stall time, when the host
  // takes them.
  template <typename Pusher>
  void WatchConnection(Pusher* pusher, IKelMediaConnectionClient::MediaStream stream) const;

  IKelMediaStreamPlayClient* const m_client;
  // The same receiver's optional loss interface; null when it has none.
  IKelMediaConnectionClient* const m_connectionClient;
  KelMediaPlaySession* const m_session;
  std::atomic<uint32_t> m_startSeq{0};
  KelMediaVideoCapturer* m_capturer = nullptr;
  KelMediaVideoTranscoder* m_transcoder = nullptr;
  KelMediaVideoEncoder* m_videoEncoder = nullptr;
  KelMediaVideoPusher* m_videoPusher = nullptr;
  KelMediaAudioRecorder* m_audioRecorder = nullptr;
  KelMediaAudioEncoder* m_audioEncoder = nullptr;
  KelMediaAudioPusher* m_audioPusher = nullptr;
  ExtendScreenMonitor* m_extendMonitor = nullptr;
  KelCastTouchBack m_touchBack;  // the touch-back request, answer and server
  mutable std::recursive_mutex m_mutex;
  std::atomic<int32_t> m_state{Idle};
  std::atomic<bool> m_cursorVisible{true};
  std::atomic<bool> m_previewRequested{false};
  uint16_t m_videoPort = 0;  // under m_mutex
  uint16_t m_audioPort = 0;  // under m_mutex
  KelUtils::KelTimer* m_startTimer = nullptr;
  std::atomic<bool> m_pptWatchRunning{true};
  std::atomic<bool> m_extendMode{false};
  std::atomic<bool> m_previewMode{false};
  std::atomic<bool> m_paused{false};
  std::atomic<int32_t> m_serverWidth{0};
  std::atomic<int32_t> m_serverHeight{0};
  KelCastKeyboard m_keyboard;  // the on-screen keyboard's launch state
  std::atomic<int32_t> m_ctcpPort{0};
  std::atomic<int32_t> m_sdkVersion{0};
  std::atomic<bool> m_keepSending{true};
  std::atomic<int32_t> m_desireFps{0};
  std::atomic<bool> m_privacyHideApp{false};
  std::vector<int> m_privacyWindows;  // under m_privacyMutex
  std::atomic<int32_t> m_mirrorType{0};
  std::function<void()> m_tcpStatusCallback;  // under m_privacyMutex

  struct CallbackGuard;
  std::shared_ptr<CallbackGuard> m_callbackGuard;
  bool m_capturerFresh = false;       // under m_mutex: built, PrepareCapture still due
  bool m_capturerPrivacyDue = false;  // under m_mutex: and its privacy switch

  mutable std::mutex m_privacyMutex;  // the window list and the callback (host threads)
  mutable std::mutex m_wakeMutex;     // with m_wake: the worker's sleep
  mutable std::condition_variable m_wake;
};
