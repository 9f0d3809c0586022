#include "tools/cli/LatestPicture.h"

#include <libyuv.h>

namespace kelcast {

bool LatestPicture::Put(int width, int height, unsigned char* const* planes, const int* strides) {
  if (width <= 0 || height <= 0 || !planes || !strides || !planes[0] || !planes[1] || !planes[2])
    return false;
  Picture picture;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    picture.bytes.swap(spare_.bytes);  // reuse the buffer the last Take gave back
  }
  picture.width = width;
  picture.height = height;
  picture.bytes.resize(static_cast<size_t>(width) * height + 2 * picture.ChromaBytes());
  // The copy runs outside the lock, so Take never waits for it.
  libyuv::I420Copy(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                   picture.Y(), width, picture.U(), picture.ChromaStride(), picture.V(),
                   picture.ChromaStride(), width, height);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fresh_) ++replaced_;
    std::swap(latest_, picture);
    spare_.bytes.swap(picture.bytes);
    fresh_ = true;
    ++put_;
  }
  if (onPut_) onPut_();
  return true;
}

bool LatestPicture::Take(Picture& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fresh_) return false;
  std::swap(out, latest_);
  fresh_ = false;  // latest_ now holds the caller's old buffer: the next Put's spare
  return true;
}

uint64_t LatestPicture::Stored() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return put_;
}

uint64_t LatestPicture::Replaced() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replaced_;
}

}  // namespace kelcast
