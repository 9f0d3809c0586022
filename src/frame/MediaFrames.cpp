/*
 * Manages the storage behind the frame types: the copying constructors duplicate the caller's
 * bytes with malloc, and destructors release what the object owns. In those types a failed
 * allocation throws nothing and leaves null data with size zero.
 */
#include "frame/MediaFrames.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace kelcast {

namespace {
// With null bytes the block is still allocated but left uninitialised, for its user to fill.
uint8_t* CopyOrAllocate(const void* bytes, int32_t size) {
  if (size <= 0) return nullptr;
  auto* p = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  if (p && bytes) std::memcpy(p, bytes, static_cast<size_t>(size));
  return p;
}
}  // namespace

// The member data must stay declared before size, whose initialiser tests it.
VideoCapFrame::VideoCapFrame(const void* bytes, int32_t size, int32_t width, int32_t height,
                             int32_t rotation, bool sizeChanged, uint32_t timeStamp)
    : timeStamp(timeStamp),
      data(CopyOrAllocate(bytes, size)),
      size(data ? size : 0),
      width(width),
      height(height),
      rotation(rotation),
      sizeChanged(sizeChanged) {}

VideoCapFrame::~VideoCapFrame() { std::free(data); }

VideoEncodedFrame::VideoEncodedFrame(const void* bytes, int32_t size, uint32_t timeStamp)
    : data(CopyOrAllocate(bytes, size)), size(data ? size : 0), timeStamp(timeStamp) {}

VideoEncodedFrame::~VideoEncodedFrame() { std::free(data); }

KelMediaFrame::KelMediaFrame() = default;

KelMediaFrame::KelMediaFrame(int32_t len) {
  if (len < 0) len = 0;
  // The block has kHeadroom bytes before data and as many after its len bytes. Free buffer, not
  // data, which points inside the block.
  buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len) + 2 * kHeadroom));
  if (!buffer) return;
  ownsBuffer = 1;
  bufferSize = len;
  data = buffer + kHeadroom;
}

KelMediaFrame::~KelMediaFrame() {
  if (ownsBuffer) std::free(buffer);
}

SharedData::SharedData(const void* bytes, int32_t sz)
    : size(0), data(CopyOrAllocate(bytes, sz)) {
  if (data) size = sz;
}

SharedData::~SharedData() { std::free(data); }

MediaFrame::~MediaFrame() {
  if (frame) av_frame_free(&frame);
}

}  // namespace kelcast
