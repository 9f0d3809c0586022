// Records that travel through the stage chains, always held by shared_ptr.
// Buffers inside frames are malloc'ed and freed by the record that owns them.
#pragma once

#include <cstdint>
#include <cstdlib>

struct AVFrame;

namespace kelcast {

// A captured 32-bit picture (B,G,R,A in memory) or, after the transcoder, an
// I420 picture. Owns `data`.
struct VideoCapFrame {
  VideoCapFrame() = default;
  // Takes a private copy of `bytes` (size bytes); `bytes` may be null to get
  // an uninitialised buffer of that size.
  VideoCapFrame(const void* bytes, int32_t size, int32_t width, int32_t height,
                int32_t rotation, bool sizeChanged, uint32_t timeStamp);
  ~VideoCapFrame();
  VideoCapFrame(const VideoCapFrame&) = delete;
  VideoCapFrame& operator=(const VideoCapFrame&) = delete;

  uint32_t timeStamp = 0;  // ms since the stream's time base; 0 from the magnifier
  uint8_t valid = 1;
  uint8_t* data = nullptr;
  int32_t size = 0;        // bytes
  int32_t width = 0;
  int32_t height = 0;
  int32_t rotation = -1;   // -1 not applicable, else 0, 90, 180, 270
  bool sizeChanged = false;
};

// One encoded H.264 unit. Owns `data`.
struct VideoEncodedFrame {
  VideoEncodedFrame() = default;
  VideoEncodedFrame(const void* bytes, int32_t size, uint32_t timeStamp);
  ~VideoEncodedFrame();
  VideoEncodedFrame(const VideoEncodedFrame&) = delete;
  VideoEncodedFrame& operator=(const VideoEncodedFrame&) = delete;

  uint8_t* data = nullptr;
  int32_t size = 0;
  uint32_t timeStamp = 0;
};

// Audio packet. `buffer` has 512 bytes of headroom before `data` and 512 after
// so a header can be written in front of the samples without copying them.
class KelMediaFrame {
 public:
  static constexpr int32_t kHeadroom = 512;

  KelMediaFrame();  // no buffer; ownsBuffer false
  // Allocates length + 1024 bytes; data = buffer + 512; owns the buffer.
  explicit KelMediaFrame(int32_t length);
  virtual ~KelMediaFrame();
  KelMediaFrame(const KelMediaFrame&) = delete;
  KelMediaFrame& operator=(const KelMediaFrame&) = delete;

  uint8_t ownsBuffer = 0;
  int32_t channels = 0;    // at most 2
  int32_t frames = 0;      // samples per channel
  int32_t sampleRate = 0;
  uint8_t* buffer = nullptr;
  int32_t bufferSize = 0;  // requested length, without the 1024 extra bytes
  uint8_t* data = nullptr;
  int32_t length = 0;      // bytes of valid data
  int32_t headroom = kHeadroom;
  uint32_t timeStamp = 0;
};

// A chunk of bytes from a socket. Owns `data`.
class SharedData {
 public:
  SharedData() = default;
  SharedData(const void* bytes, int32_t size);
  virtual ~SharedData();
  SharedData(const SharedData&) = delete;
  SharedData& operator=(const SharedData&) = delete;

  int32_t size = 0;
  uint8_t* data = nullptr;
};

// One decoded picture or audio block. Frees the AVFrame with itself.
struct MediaFrame {
  explicit MediaFrame(AVFrame* frame = nullptr) : frame(frame) {}
  ~MediaFrame();
  MediaFrame(const MediaFrame&) = delete;
  MediaFrame& operator=(const MediaFrame&) = delete;

  AVFrame* frame = nullptr;
};

}  // namespace kelcast
