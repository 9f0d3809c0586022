// The device's side of the reverse screen, for tests, benchmarks and the demo.
//
// Attach() opens a stream port on 127.0.0.1 and makes the emulator answer a
// reverse-screen request (group 4, command 1) with an RDResponseMessage
// (command 101: the configured result and reason, the stream port, the
// picture size). When the PC connects, the source streams numbered bars
// (ReverseScreenPattern) as H.264 in length-and-timestamp packets, paced at
// the frame rate, each write cut into chunks of random size (seeded), with
// empty packets (length 0 or negative) mixed in. It can go silent (the
// connection stays open, nothing is sent), close the stream, send the
// cancel (command 5) and the quit (command 103 with a reason) on the control
// connection, and leave requests unanswered. The PC's CastStartMessage and
// stop headers are recorded by the emulator itself (Received, WaitFor).
//
// Threads: its own accept-and-stream thread; setters and accessors from any
// thread. Shutdown shuts the sockets down and joins (the answer stays
// installed, naming a port that now refuses); the destructor also removes
// the answer, so the emulator it was attached to must outlive it.
// Picture n carries the timestamp TimestampOf(n).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "frame/Thread.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class ReceiverEmulator;

class ReverseScreenSource : public Thread {
 public:
  static constexpr uint32_t kFirstTimestamp = 7000;

  struct Settings {
    int width = 320;
    int height = 240;
    int fps = 30;
    int keyInterval = 30;
    int maxChunk = 1500;      // chunks of 1 .. maxChunk bytes
    int emptyEvery = 5;       // an empty packet after every 5th picture (0: none)
    uint32_t seed = 1;
    int frameLimit = 0;       // pictures per connection; 0 = no limit
  };

  ReverseScreenSource();
  ~ReverseScreenSource() override;

  // Before Attach.
  void Configure(const Settings& settings);
  // Opens the stream port, installs the emulator's answer and starts the thread.
  bool Attach(ReceiverEmulator& emulator);
  void Shutdown();

  // The answer to the next requests: result (1 accepts) and the text.
  void SetAnswer(int32_t result, const std::string& failReason = "");
  // Off: requests are recorded but not answered.
  void SetAnswering(bool on) { answering_.store(on); }
  // On: the connection stays open and nothing more is sent.
  void SetSilent(bool on);
  // Closes the current stream connection (the PC's receives then fail).
  void CloseStream();
  // Puts a packet claiming `length` payload bytes, followed by that many
  // filler bytes, in front of the next picture.
  void SendOversizedPacket(int32_t length);
  bool SendCancel();
  bool SendQuit(int32_t reason);

  uint16_t StreamPort() const { return port_; }
  uint32_t TimestampOf(int n) const;
  int Connections() const;
  int PicturesSent() const;
  bool WaitForConnections(int count, int timeoutMs) const;
  bool WaitForPictures(int count, int timeoutMs) const;
  // True once the current connection has been closed by the PC (or none is open).
  bool WaitForPeerClosed(int timeoutMs) const;
  // When each picture of the current connection went out (steady clock, µs):
  // its first and its last byte written; kept for the first kTimedPictures.
  struct SendTime {
    int64_t firstByteUs = 0;
    int64_t lastByteUs = 0;
  };
  static constexpr size_t kTimedPictures = 100000;
  std::vector<SendTime> SendTimes() const;

 protected:
  void WorkingFunc() override;
  void StopBlocking() override;

 private:
  void Stream(SOCKET client);
  // Reads and drops what the PC sends; true once it has closed (waits up to timeoutMs, -1 = no limit).
  static bool PeerClosed(SOCKET client, int timeoutMs);
  bool SendChunked(SOCKET client, const uint8_t* bytes, size_t size, uint32_t& rng);
  // Waits until the pacing deadline or a stop; false when stopped.
  template <typename Pred>
  bool WaitUntil(int timeoutMs, Pred pred) const;

  Settings settings_;
  ReceiverEmulator* emulator_ = nullptr;
  uint16_t port_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<bool> answering_{true};

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  int32_t result_ = 1;
  std::string failReason_;
  bool silent_ = false;
  int32_t oversized_ = 0;
  bool peerOpen_ = false;
  SOCKET client_ = INVALID_SOCKET;
  int connections_ = 0;
  int pictures_ = 0;
  std::vector<SendTime> sendTimes_;
};

}  // namespace kelcast
