// The library's end of the local connection to the PC's virtual audio
// driver: TCP to 127.0.0.1 on the audio driver port (setting
// "AudioDriverPort", default 40107). The driver sends nothing; the PC sends a
// plain byte stream, normally the 24-byte format record (KelAudioFormatRecord)
// followed by 48 kHz stereo 16-bit PCM.
//
// Pacing: bytes wait in a queue; a block of exactly 4800 bytes goes out only
// while more than 4800 bytes wait, and never sooner than 25 ms after the
// queue last held 4800 bytes or fewer. While more keep waiting, blocks follow
// one another without a pause.
//
// Threads: ConnectToDriver and Release on the owner's thread; SetData on the
// audio player's worker (the first call starts the sending thread). The
// sending thread waits on a condition variable (SetData notes when the queue
// grows past one block and wakes it; no polling), so Release (which clears the
// running flag, drops what waits and shuts the socket down) ends it within a
// few milliseconds; the destructor releases and joins.
#pragma once

#include <memory>

namespace kelcast {

namespace KelAudioDriverSocket {

class AudioDriverSocket {
 public:
  static constexpr int kBlockBytes = 4800;
  static constexpr int kPaceMs = 25;

  AudioDriverSocket();
  ~AudioDriverSocket();
  AudioDriverSocket(const AudioDriverSocket&) = delete;
  AudioDriverSocket& operator=(const AudioDriverSocket&) = delete;

  bool ConnectToDriver();
  void SetData(const void* data, int length);
  void Release();

  // Bytes waiting (tests).
  size_t QueuedBytes() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace KelAudioDriverSocket

}  // namespace kelcast
