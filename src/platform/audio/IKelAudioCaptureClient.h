// Loopback capture service of a started IKelAudioClient. Called from the
// recording thread only.
#pragma once

#include <cstdint>

namespace kelcast {

class IKelAudioCaptureClient {
 public:
  virtual ~IKelAudioCaptureClient() = default;
  // Sample frames in the next packet; 0 when none is ready yet.
  [[nodiscard]] virtual bool GetNextPacketSize(uint32_t* frames) = 0;
  // The next packet: interleaved 32-bit float, valid until ReleaseBuffer.
  [[nodiscard]] virtual bool GetBuffer(const float** data, uint32_t* frames, uint32_t* flags,
                                       uint64_t* devicePosition) = 0;
  [[nodiscard]] virtual bool ReleaseBuffer(uint32_t frames) = 0;
};

}  // namespace kelcast
