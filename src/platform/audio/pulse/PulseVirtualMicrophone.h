// A virtual microphone on the PulseAudio server of this session (the one
// libpulse finds, PULSE_SERVER included): a null sink "NAME_feed" at 48 kHz
// stereo, fed through a playback stream, and its monitor remapped as the
// source NAME, so parecord or any meeting application records what is
// written. Stop unloads both modules; a server that cannot be reached or
// refuses a module is a logged failure of Start.
//
// Threads: see IKelVirtualMicrophone. The connection is a PulseMainloop of
// its own; module loads and unloads wait for their answer, bounded by its
// time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/IKelVirtualMicrophone.h"
struct pa_simple;

namespace kelcast {

class PulseMainloop;

class PulseVirtualMicrophone : public IKelVirtualMicrophone {
 public:
  PulseVirtualMicrophone() = default;
  ~PulseVirtualMicrophone() override;
  PulseVirtualMicrophone(const PulseVirtualMicrophone&) = delete;
  PulseVirtualMicrophone& operator=(const PulseVirtualMicrophone&) = delete;

  bool Start(const std::string& name, const std::string& description) override;
  bool Write(const void* data, int bytes) override;
  void Stop() override;

  const std::string& SourceName() const { return sourceName_; }

 private:
  // The module's index, or UINT32_MAX when it was refused.
  uint32_t LoadModule(const char* module, const std::string& arguments);
  void UnloadModule(uint32_t index);

  std::shared_ptr<PulseMainloop> loop_;
  uint32_t sinkModule_ = UINT32_MAX;
  uint32_t sourceModule_ = UINT32_MAX;
  pa_simple* stream_ = nullptr;
  std::string sourceName_;
};

}  // namespace kelcast
