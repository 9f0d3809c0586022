// Mix format of an audio endpoint as the shared-mode engine delivers it.
#pragma once

#include <cstdint>

namespace kelcast {

struct KelAudioMixFormat {
  int channels = 2;
  int sampleRate = 48000;
  int bitsPerSample = 32;  // the engine mixes in 32-bit float
  bool isFloat = true;
};

// Capture packet flags.
constexpr uint32_t AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
constexpr uint32_t AUDCLNT_BUFFERFLAGS_SILENT = 0x2;

// Durations are counted in 100-ns units, as the engine counts them.
constexpr int64_t kHnsPerSecond = 10000000;
constexpr int64_t kHnsPerMillisecond = 10000;

}  // namespace kelcast
