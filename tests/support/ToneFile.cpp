/*
 * Writes a sine tone as a 44-byte WAV header followed by interleaved 16-bit samples, the same
 * value in both channels.
 */
#include "support/ToneFile.h"

#include <cmath>
#include <cstdint>
#include <fstream>

#include "frame/KelMath.h"

namespace kelcast {

namespace ToneFile {

bool Write(const std::string& path, double hz, double amplitude, double seconds, int rate) {
  const auto frames = static_cast<uint32_t>(seconds * rate);
  std::ofstream out(path, std::ios::binary);
  // Puts out the low `bytes` bytes of `v`, lowest first, so the file is little-endian on every
  // host.
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out.write("RIFF", 4);
  // Counts what follows this field: 36 header bytes and 4 per frame, so one second at 44100 Hz
  // gives 176436.
  put(36 + frames * 4, 4);
  out.write("WAVEfmt ", 8);
  put(16, 4);                                  // format chunk size
  put(1, 2);                                   // PCM
  put(2, 2);                                   // channels
  put(static_cast<uint32_t>(rate), 4);
  put(static_cast<uint32_t>(rate) * 4, 4);     // bytes per second
  put(4, 2);                                   // bytes per frame
  put(16, 2);                                  // bits per sample
  out.write("data", 4);
  put(frames * 4, 4);
  for (uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<int16_t>(
        std::lround(amplitude * 32767.0 * std::sin(2 * KelMath::kPi * hz * i / rate)));
    put(static_cast<uint16_t>(s), 2);
    put(static_cast<uint16_t>(s), 2);
  }
  // Stream errors stick, so this one test also covers a failed open.
  return static_cast<bool>(out);
}

}  // namespace ToneFile

}  // namespace kelcast
