// The casting service's display and interaction controls: the receiver's
// display direction, filling and full screen, the slide-show state,
// extended-screen casting and the cast window, the host's choices for the
// cast pictures (pointer, privacy filtering), touch back, the receiver's
// on-screen keyboard and presentation keys, and the mirror toolbar.
//
// Owner: the service, which hands it the chain, the lock that guards the
// chain (its chain lock, recursive) and the stream state. The operations
// that reach a stage take the chain lock themselves; the *Locked ones expect
// the caller to hold it. Callbacks into the host made with the chain lock
// held, as hosts may rely on that: OnOrientationChanged (ChangeOrientation).
// Every other callback (OnMirrorToolbarTouch, the touch back's) is made with
// none of the service's locks held.
//
// Threads: the host's threads and the session's receiving thread; the
// service's worker (the slide-show watch) through SendPPTModeLocked.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "casting/KelCastKeyboard.h"
#include "casting/KelCastStartHandshake.h"
#include "casting/KelCastTouchBack.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/IKelMediaStreamPlayService.h"
#include "platform/WinTypes.h"

namespace kelcast {

class ExtendScreenMonitor;
class KelCastChain;
class KelCastSender;
class KelKeybdMouseServer;

class KelCastControls {
 public:
  // `ensureWorker` (re)starts the owner's slide-show watch unless it runs;
  // called with the chain lock held.
  KelCastControls(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session,
                  const KelCastSender& sender, const KelCastStartHandshake& handshake,
                  KelCastChain& chain, std::recursive_mutex& chainMutex,
                  std::function<void()> ensureWorker);
  ~KelCastControls();
  KelCastControls(const KelCastControls&) = delete;
  KelCastControls& operator=(const KelCastControls&) = delete;

  // Display on the receiver.
  bool ChangeOrientation();
  bool FullScreen(bool on) const;
  bool Fill(int state) const;
  // The slide-show state to the receiver (while working, or in extended-
  // screen mode) and to the capturer. Chain lock held.
  void SendPPTModeLocked(bool showing) const;

  // Extended-screen casting and the cast window.
  int SwitchExtendScreen(bool on);
  void SetWindowInfo(int window, MirrorType type);
  void CutoverWindowHwnd(int window, MirrorType type);
  // The extended-screen setting, program and mode for a chain being built;
  // returns the extended screen's rectangle. Chain lock held.
  RECT ApplyExtendScreenLocked();
  RECT ExtendedRect() const;
  bool ExtendMode() const { return m_extendMode.load(); }
  void SetPreviewMode(bool on) { m_previewMode.store(on); }
  bool PreviewMode() const { return m_previewMode.load(); }

  // The host's choices for the cast pictures; a running capturer follows.
  void SetPrivacyHideAppOn(bool on);
  bool PrivacyHideApp() const { return m_privacyHideApp.load(); }
  void SetPrivacyFilterWindowsVertor(const std::vector<int>& windows);
  std::vector<int> PrivacyWindows() const;
  void SetCursorVisible(bool visible);
  bool CursorVisible() const { return m_cursorVisible.load(); }
  void SetMirrorToolbarTouch(bool on);
  // Handed to every video pusher built with a status callback.
  void SetTcpStatusCallback(std::function<void()> callback);
  std::function<void()> TcpStatusCallback() const;

  // Touch back and the receiver's keys.
  IKelMediaStreamPlayClient::eTbRetCode OpenTouchBack();
  bool CloseTouchBack();
  void OnTouchBackAnswer(const std::shared_ptr<SDK_Message::MessageHeader>& message);
  void JudgeTouchInfo(double x, double y, long value);
  void ReleaseTouchBack() { m_touchBack.Release(); }
  KelKeybdMouseServer* TouchServer() { return m_touchBack.Server(); }
  void LaunchOnScreenKeyboard() { m_keyboard.LaunchOnScreenKeyboard(); }
  int OskResult() const { return m_keyboard.OskResult(); }

 private:
  bool Working() const { return m_handshake.Now() == KelCastStartHandshake::kWorking; }
  // The extended-screen setting and its companion program follow
  // m_extendMode and castWindow.
  void ConfigureExtendScreenExe();

  IKelMediaStreamPlayClient* const m_client;
  const KelCastSender& m_sender;
  const KelCastStartHandshake& m_handshake;
  KelCastChain& m_chain;               // under m_chainMutex
  std::recursive_mutex& m_chainMutex;  // the owner's
  const std::function<void()> m_ensureWorker;
  const std::unique_ptr<ExtendScreenMonitor> m_extendMonitor;
  KelCastTouchBack m_touchBack;  // the touch-back request, answer and server
  KelCastKeyboard m_keyboard;    // the on-screen keyboard's launch state
  std::atomic<int32_t> m_mirrorType{0};
  std::atomic<bool> m_extendMode{false};
  std::atomic<bool> m_previewMode{false};
  std::atomic<bool> m_cursorVisible{true};
  std::atomic<bool> m_privacyHideApp{false};
  // A leaf lock: nothing else is taken or called while it is held.
  mutable std::mutex m_choicesMutex;
  std::vector<int> m_privacyWindows;          // under m_choicesMutex
  std::function<void()> m_tcpStatusCallback;  // under m_choicesMutex
};

}  // namespace kelcast
