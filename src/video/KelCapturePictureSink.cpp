/*
 * Turns a picture into a shared VideoCapFrame and hands it to the current listener; a picture
 * without data, or with no listener set, is dropped silently. OnImageArrive checks the flags and
 * the buffer before it takes the pass lock, so a rejected picture never waits for a capture pass.
 */
#include "video/KelCapturePictureSink.h"

#include <memory>

namespace kelcast {

void KelCapturePictureSink::Push(const KelCaptureImage& image, int rotation, bool sizeChanged) {
  IKelVideoCaptureListener* listener = listener_.load();
  if (!listener || !image.data || image.size <= 0) return;
  auto frame =
      std::make_shared<VideoCapFrame>(image.data, image.size, image.width, image.height, rotation,
                                      sizeChanged, static_cast<uint32_t>(image.timeStamp));
  listener->PushFrame(frame);
}

void KelCapturePictureSink::OnImageArrive(MAGIMAGEHEADER header, void* pixels) {
  if (state_.paused.load() || !state_.privacyOn.load()) return;
  if (header.format != kGuidWicPixelFormat32bppRGBA) return;
  if (!state_.IsScreenTarget()) return;
  // Widened before multiplying, so the product does not wrap at 32 bits. A 1920 by 1080 picture
  // needs 8,294,400 bytes and a stride of exactly 7,680, since no stride is passed on to Push.
  const int64_t size = int64_t(header.width) * header.height * 4;
  // Never read past what the control handed over: the picture starts
  // `offset` bytes into the `cbSize` bytes.
  if (!pixels || size <= 0 || int64_t(header.offset) + size > int64_t(header.cbSize) ||
      header.stride != header.width * 4)
    return;
  KelCaptureImage image;
  image.size = static_cast<int32_t>(size);
  image.width = static_cast<int32_t>(header.width);
  image.height = static_cast<int32_t>(header.height);
  image.timeStamp = 0;
  image.data = static_cast<uint8_t*>(pixels) + header.offset;
  KelCapturePassLock::Outer lock(passLock_);
  Push(image, -1, false);
}

}  // namespace kelcast
