// A microphone that other programs on this machine can record from, fed with
// the sound the library hands it (48 kHz stereo signed 16-bit, interleaved).
// The BYOD microphone uses it beside the virtual audio driver connection.
//
// Threads: Start and Stop on the owner's thread; Write on one worker (the
// audio player's) between them. Stop removes the microphone; the destructor
// stops.
#pragma once

#include <string>

namespace kelcast {

class IKelVirtualMicrophone {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;

  virtual ~IKelVirtualMicrophone() = default;
  // Makes the microphone `name` (letters, digits, '.', '_', '-') described as
  // `description`; false (logged) when it cannot be made.
  virtual bool Start(const std::string& name, const std::string& description) = 0;
  // Plays `bytes` of sound into it; false when that failed.
  virtual bool Write(const void* data, int bytes) = 0;
  virtual void Stop() = 0;
};

}  // namespace kelcast
