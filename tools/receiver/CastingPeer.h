// The receiver's casting side, on top of a ReceiverEmulator: what a receiving
// display says and listens to while the PC casts to it.
//
// Attach opens the media ports of the emulator (video and audio, which
// decode what arrives), a congestion-control port (TCP; accepts the PC's
// controller and counts what it sends) and a touch port (UDP; records the
// PC's heartbeats and sends touches back to where they come from). It then
// answers on the emulator's control connection:
//   start request (6, 2)  -> media ports (6, 102): the request's sequence,
//                            the configured result and version byte, the
//                            ports it really listens on; then its display
//                            size (6, 105) when one is set;
//   touch request (6, 6)  -> touch-back answer (6, 106): the request's
//                            sequence, the configured result, its touch port
//                            (or the configured one, for a zero port).
// The receiver's own commands are sent on demand (display size, key frame,
// preview, presentation keys, keyboard, close, release, cast the desktop),
// and what the PC tells it (direction, fill, full screen, slide show, mirror
// status, end of pushing) is read back from the emulator's record.
//
// Threads: one for the congestion-control port and one for the touch port;
// every operation may be called from any thread. The answers run on the
// emulator's receiving thread. Shutdown (and the destructor) closes both
// ports and joins; the emulator is not shut down and must outlive this.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelcast/message/MessageRegistry.h"
#include "platform/net/WinSock.h"
#include "tools/receiver/ReceiverEmulator.h"

namespace kelcast {

class CastingPeer {
 public:
  // One datagram that reached the touch port.
  struct Datagram {
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
    ReceiverEmulator::Message message;  // parsed; null when it did not parse
  };

  explicit CastingPeer(ReceiverEmulator& emulator);
  ~CastingPeer();
  CastingPeer(const CastingPeer&) = delete;
  CastingPeer& operator=(const CastingPeer&) = delete;

  // Opens every port and installs the answers; false (logged) when a port
  // cannot be opened. Call before the PC sends its start request.
  [[nodiscard]] bool Attach();
  void Shutdown();

  // The start answer's result (1 accepts; -100 to -103 refuse) and version
  // byte (63 or more announces congestion control and the long video
  // header). Takes effect for the next request.
  void SetStartAnswer(int32_t result, uint8_t version);
  // The display this receiver announces: when width and height are set, a
  // display-size message (105, keep sending, this frame rate) follows each
  // start answer at once, before any media flows. 0 x 0 (the default) sends
  // none.
  void SetDisplay(int32_t width, int32_t height, int32_t desireFps);
  // The video and audio ports the start answer names instead of its own
  // (0 keeps its own), so that something can stand between, such as a
  // proxy in a test.
  void SetAnnouncedMediaPorts(uint16_t video, uint16_t audio);
  // The touch-back answer's result and port; port -1 names the touch port.
  void SetTouchAnswer(int32_t result, int32_t port = -1);

  uint16_t VideoPort() const;
  uint16_t AudioPort() const;
  uint16_t CtcpPort() const { return ctcpPort_; }
  uint16_t TouchPort() const { return touchPort_; }

  // --- the receiver's commands (false when the control connection is down)
  bool SendDisplaySize(int32_t width, int32_t height, bool keepSending, int32_t desireFps,
                       uint8_t version = 70);
  bool RequestKeyFrame();                                              // 113
  bool SendPreview(int32_t port, int32_t width, int32_t height);       // 111
  bool SendPresentationKey(int32_t key);                               // 110
  bool SendKeyboard();                                                 // 108
  bool SendClose(int32_t reason);                                      // 103
  bool SendRelease();                                                  // 112
  bool SendCastDesktop();                                              // 101
  // A touch-back answer of its own, outside the automatic one.
  bool SendTouchAnswer(uint32_t sequence, int32_t result, int32_t port);
  // A datagram from the touch port to where the last heartbeat came from;
  // false when none came yet.
  bool SendTouch(const ReceiverEmulator::Message& touch);

  // --- what the PC said (from the emulator's record, oldest first)
  std::vector<ReceiverEmulator::Message> Received(uint8_t group, uint8_t command) const;
  std::vector<int32_t> Directions() const;     // 6, 4: direction of each message
  std::vector<int> Fills() const;              // 6, 7
  std::vector<int> FullScreens() const;        // 1, 5
  std::vector<int> SlideShows() const;         // 6, 9
  std::vector<std::string> MirrorStatuses() const;  // 1, 66: the JSON texts
  int EndOfPushingCount() const;               // 6, 3

  // --- the touch port
  std::vector<Datagram> Datagrams() const;
  // Datagrams that parsed as the PC's heartbeat (group 6, command 81).
  size_t HeartbeatCount() const;
  bool WaitForHeartbeats(size_t count, int timeoutMs) const;

  // --- the congestion-control port
  int CtcpConnections() const;
  uint64_t CtcpBytes() const;
  bool WaitForCtcpConnection(int timeoutMs) const;
  bool WaitForCtcpBytes(uint64_t bytes, int timeoutMs) const;

  static constexpr uint8_t kHeartbeatGroup = MessageGroup::kAVStream;
  static constexpr uint8_t kHeartbeatCommand = 81;

 private:
  std::vector<ReceiverEmulator::Message> AnswerStart(const ReceiverEmulator::Message& request);
  std::vector<ReceiverEmulator::Message> AnswerTouch(const ReceiverEmulator::Message& request);
  bool SendCommand(uint8_t command);
  bool SendWithHeader(const ReceiverEmulator::Message& message, uint8_t group, uint8_t command);
  void CtcpLoop();
  void TouchLoop();

  ReceiverEmulator& emulator_;
  std::atomic<bool> running_{false};
  SOCKET ctcpListener_ = INVALID_SOCKET;
  SOCKET touchSocket_ = INVALID_SOCKET;
  uint16_t ctcpPort_ = 0;   // written by Attach before the threads start
  uint16_t touchPort_ = 0;
  std::thread ctcpThread_;
  std::thread touchThread_;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  int32_t startResult_ = 1;
  uint8_t startVersion_ = 70;
  int32_t displayWidth_ = 0;
  int32_t displayHeight_ = 0;
  int32_t displayFps_ = 0;
  int32_t touchResult_ = 1;
  uint16_t announcedVideo_ = 0;
  uint16_t announcedAudio_ = 0;
  int32_t touchAnswerPort_ = -1;
  std::vector<Datagram> datagrams_;
  size_t heartbeats_ = 0;
  bool haveBeatSender_ = false;
  sockaddr_in beatSender_{};
  int ctcpConnections_ = 0;
  uint64_t ctcpBytes_ = 0;
};

}  // namespace kelcast
