// Decodes raw AAC frames (44 100 Hz stereo, no configuration record) to
// interleaved 16-bit samples, for checking what the encoder produced.
#pragma once

#include <cstdint>
#include <vector>

namespace kelcast {

std::vector<int16_t> DecodeAacFrames(const std::vector<std::vector<uint8_t>>& frames,
                                     int* decodeErrors = nullptr);

}  // namespace kelcast
