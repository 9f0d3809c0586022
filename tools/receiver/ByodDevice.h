// The device's side of BYOD, for tests, benchmarks and the demo.
//
// Attach() opens a camera port and a microphone port on 127.0.0.1 and makes
// the emulator answer the BYOD requests (group 18): the device list
// (command 1, answered with 101: one camera, type 1, and one microphone,
// type 2) and the start request (command 2, answered with the verification,
// 103: by default result 100 and status 100 for each side whose device
// identifier the request names, -1 for the other, the two ports, and the
// audio format 44100 / 2 / 16). The PC's control responses (command 4) are
// recorded by the emulator itself (Received, WaitFor).
//
// When the PC connects, the camera port streams numbered bars
// (ReverseScreenPattern) as H.264 and the microphone port streams a sine
// tone as raw AAC frames (44.1 kHz stereo), both in length-and-timestamp
// packets, paced in real time. SendEndRequest sends the device's end request
// (104); CloseStreams closes the open stream connections.
//
// Threads: one accept-and-stream thread per port; setters and accessors
// from any thread. Shutdown shuts the sockets down and joins; the destructor
// also removes the answers, so the emulator must outlive the device.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "kelcast/message/SdkByod.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class ReceiverEmulator;

class ByodDevice {
 public:
  static constexpr int kAutomatic = -1000;  // a verification field worked out from the request
  static constexpr uint32_t kFirstTimestamp = 5000;
  static constexpr int kSampleRate = 44100;

  struct Settings {
    int width = 320;
    int height = 240;
    int fps = 30;
    double toneHz = 1000;
    int directFrames = 1;  // the camera's pass-through flag in the device list
  };

  ByodDevice();
  ~ByodDevice();
  ByodDevice(const ByodDevice&) = delete;
  ByodDevice& operator=(const ByodDevice&) = delete;

  void Configure(const Settings& settings);  // before Attach
  bool Attach(ReceiverEmulator& emulator);
  void Shutdown();

  // The next verification answers; kAutomatic for the default of a field.
  void SetVerification(int result, int videoStatus, int audioStatus);
  void SetAnswering(bool on) { answering_.store(on); }
  bool SendEndRequest(int code);
  void CloseStreams();

  std::list<SDK_Byod::ByodDeviceInfo> Devices() const;
  uint16_t CameraPort() const { return camera_.port; }
  uint16_t MicrophonePort() const { return microphone_.port; }
  int CameraConnections() const;
  int MicrophoneConnections() const;
  bool CameraOpen() const;
  bool MicrophoneOpen() const;
  int PicturesSent() const;
  // Waits until the count reaches `count`, or until the stream is open (true) / closed (false).
  bool WaitForCameraConnections(int count, int timeoutMs) const;
  bool WaitForMicrophoneConnections(int count, int timeoutMs) const;
  bool WaitForCameraOpen(bool open, int timeoutMs) const;
  bool WaitForMicrophoneOpen(bool open, int timeoutMs) const;

 private:
  struct Stream {
    uint16_t port = 0;
    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;  // guarded by mutex_
    int connections = 0;             // guarded by mutex_
    std::thread worker;
  };

  void Serve(Stream& stream, bool camera);
  void StreamCamera(SOCKET client);
  void StreamMicrophone(SOCKET client);
  bool SendAll(SOCKET client, const std::vector<uint8_t>& bytes);
  // Sleeps until `deadline` or a stop; false when stopping.
  bool PaceUntil(std::chrono::steady_clock::time_point deadline);
  std::vector<std::shared_ptr<SDK_Message::MessageHeader>> AnswerStart(
      const std::shared_ptr<SDK_Message::MessageHeader>& request);
  template <typename Pred>
  bool WaitUntil(int timeoutMs, Pred pred) const;

  Settings settings_;
  ReceiverEmulator* emulator_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> answering_{true};
  Stream camera_;
  Stream microphone_;

  mutable std::mutex mutex_;  // guards the streams' client and count fields and what follows
  mutable std::condition_variable changed_;
  int result_ = kAutomatic;
  int videoStatus_ = kAutomatic;
  int audioStatus_ = kAutomatic;
  int pictures_ = 0;
};

}  // namespace kelcast
