// Encoder library interface: the parameter block, the result codes and the
// base every H.264 encoder of the library derives from.
//
// Parameter block fields, in order (the encoder stage fills 1 to 3, 5 to 9):
//   1 height        picture height in pixels, > 0
//   2 width         picture width in pixels, > 0
//   3 frameRate     frames per second, > 0
//   4 keyFrameInterval
//                   frames between periodic IDR pictures; 0 or less means no
//                   periodic key frames (only the first picture and forced
//                   ones). Any value is accepted. Default 0.
//   5 bitrate       kbit/s, > 0.0 (rate and VBV cap of the encoder)
//   6 speedPreset   1 ultrafast, 2 superfast
//   7 tune          1 zero latency (no look-ahead, no B pictures: one picture
//                   in, its units out at once); the only tune accepted
//   8 profile       1 baseline, 2 main, 3 high
//   9 threads       encoder threads, 1 to 8
//
// Thread use: one thread drives an encoder; nothing inside is locked.
#pragma once

#include <cstdint>

namespace kelcast {

enum E_IKELH264ENC_RET {
  IKELH264ENC_RET_FAILED = 0,        // the codec refused the call
  IKELH264ENC_RET_SUCCESS = 1,
  IKELH264ENC_RET_INVALID_PARAM = 2, // a field outside its range, or bad arguments
  IKELH264ENC_RET_NOT_OPEN = 3,      // encode or reconfigure before a successful Open
};

struct S_IKelH264EncoderParam {
  int32_t height = 0;
  int32_t width = 0;
  int32_t frameRate = 30;
  int32_t keyFrameInterval = 0;
  double bitrate = 0.0;
  int32_t speedPreset = 1;
  int32_t tune = 1;
  int32_t profile = 1;
  int32_t threads = 1;

  // True when every field lies in the range listed above.
  bool InRange() const {
    return height > 0 && width > 0 && frameRate > 0 && bitrate > 0.0 &&
           (speedPreset == 1 || speedPreset == 2) && tune == 1 && profile >= 1 &&
           profile <= 3 && threads >= 1 && threads <= 8;
  }
};

template <typename T>
class BasicH264Encoder {
 public:
  BasicH264Encoder() = default;
  BasicH264Encoder(const BasicH264Encoder&) = delete;
  BasicH264Encoder& operator=(const BasicH264Encoder&) = delete;

  // Slot 0.
  virtual ~BasicH264Encoder() = default;
  // Slot 1. Builds the codec from m_param.
  virtual E_IKELH264ENC_RET Open() = 0;
  // Slot 2. Releases the codec; Open may be called again.
  virtual void Close() = 0;
  // Slot 3. Encodes one I420 picture given as three plane pointers (strides
  // width, width / 2, width / 2). On success units[0..] hold malloc'ed Annex B
  // units that the caller owns and frees with free(), sizes[] their byte
  // counts, the list ending at the first null pointer (at most 8 entries).
  virtual E_IKELH264ENC_RET RequestEncodedFrame(T** planes, T** units, unsigned int* sizes,
                                                bool forceKeyFrame) = 0;
  // Slot 4. The same for one packed I420 buffer of width * height * 3 / 2 bytes.
  virtual E_IKELH264ENC_RET RequestEncodedFrame(T* picture, T** units, unsigned int* sizes,
                                                bool forceKeyFrame) = 0;
  // Slot 5. Applies m_param's rate to the open codec; 0 on success, < 0 on failure.
  virtual int ReConfig() = 0;

  // Copies `param` in when every field lies in range; otherwise changes nothing.
  E_IKELH264ENC_RET SetParam(const S_IKelH264EncoderParam& param) {
    if (!param.InRange()) return IKELH264ENC_RET_INVALID_PARAM;
    m_param = param;
    return IKELH264ENC_RET_SUCCESS;
  }

  // Written directly by the encoder stage (no range check) or through SetParam.
  S_IKelH264EncoderParam m_param;
};

}  // namespace kelcast
