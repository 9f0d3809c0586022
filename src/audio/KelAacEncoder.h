// AAC-LC encoder with an open / configure / encode / close shape, on FFmpeg's
// native "aac" encoder. It takes blocks of interleaved 16-bit PCM and returns
// raw AAC frames (no ADTS, no global header) of 1024 sample frames each.
//
// The first blocks only fill the encoder's look-ahead: Encode returns 0 for
// them, then one frame per block. The planar-float input the codec wants is
// converted inside Encode. Not thread-safe; one thread uses an instance.
#pragma once

#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kelcast {

class KelAacEncoder {
 public:
  static constexpr int kConfigVersion = 1;
  static constexpr int kMpeg4 = 0;
  static constexpr int kObjectTypeLow = 2;
  static constexpr int kOutputRaw = 0;
  static constexpr int kOutputAdts = 1;
  static constexpr int kInputPcm16 = 1;
  static constexpr int kShortCtlNormal = 0;
  static constexpr uint32_t kFrameLength = 1024;  // sample frames per AAC frame

  struct Configuration {
    int version = kConfigVersion;
    int mpegVersion = kMpeg4;
    int aacObjectType = kObjectTypeLow;
    int allowMidSide = 1;
    int useLfe = 0;
    int useTns = 0;
    uint32_t bitRate = 64000;  // per channel
    int bandWidth = 0;         // Hz; 0 lets the encoder choose
    uint32_t quantQual = 100;
    int outputFormat = kOutputRaw;
    int inputFormat = kInputPcm16;
    int shortCtl = kShortCtlNormal;
  };

  KelAacEncoder() = default;
  ~KelAacEncoder();
  KelAacEncoder(const KelAacEncoder&) = delete;
  KelAacEncoder& operator=(const KelAacEncoder&) = delete;

  // inputSamples: samples per Encode block over all channels (1024 x channels);
  // maxOutputBytes: the largest frame Encode can return.
  [[nodiscard]] bool Open(uint32_t sampleRate, uint32_t channels, uint32_t* inputSamples,
                          uint32_t* maxOutputBytes);
  // Null unless open. Changes take effect through SetConfiguration.
  Configuration* GetCurrentConfiguration();
  // Starts the codec with `config`; false for what it cannot do (another
  // object type or MPEG version, ADTS output, non-16-bit input, LFE).
  [[nodiscard]] bool SetConfiguration(const Configuration& config);
  // Encodes `samples` interleaved samples (at most inputSamples; a short block
  // is padded with silence). Bytes written to `out`, 0 while the encoder fills
  // its look-ahead, negative on error.
  int Encode(const int16_t* pcm, uint32_t samples, uint8_t* out, uint32_t outSize);
  void Close();
  bool IsOpen() const { return open_; }

 private:
  int ReceiveInto(uint8_t* out, uint32_t outSize);

  bool open_ = false;
  uint32_t sampleRate_ = 0;
  uint32_t channels_ = 0;
  Configuration config_;
  AVCodecContext* context_ = nullptr;  // started by SetConfiguration
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int64_t nextPts_ = 0;
};

}  // namespace kelcast
