// The hand-over of decoded pictures from the reverse screen's renderer thread
// to the thread that draws them: one slot holding the most recent picture.
//
// Put (the renderer's thread, inside OnRenderFrame) copies the I420 planes,
// which are valid only during that call, into a spare buffer and makes it the
// latest; a picture not taken before the next Put is replaced (and counted),
// so a slow window never holds the pipeline back. Take (the drawing thread)
// swaps the latest picture out. No allocation once the size is steady: the
// slot keeps two buffers and swaps them. Safe from any two threads.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace kelcast {

class LatestPicture {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;  // packed I420: Y (width), U and V ((width + 1) / 2 per row)
    uint8_t* Y() { return bytes.data(); }
    uint8_t* U() { return bytes.data() + static_cast<size_t>(width) * height; }
    uint8_t* V() { return U() + ChromaBytes(); }
    int ChromaStride() const { return (width + 1) / 2; }
    size_t ChromaBytes() const { return static_cast<size_t>(ChromaStride()) * ((height + 1) / 2); }
  };

  // Called after every Put, on the putting thread, without the slot's lock
  // (the window's wake-up). Set before the first Put.
  void SetOnPut(std::function<void()> onPut) { onPut_ = std::move(onPut); }

  // False (nothing stored) for a size of 0 or less or missing planes.
  bool Put(int width, int height, unsigned char* const* planes, const int* strides);
  // Swaps the latest picture into `out` (its old buffer is reused); false
  // when none arrived since the last Take.
  bool Take(Picture& out);

  uint64_t Stored() const;    // pictures stored
  uint64_t Replaced() const;  // stored but replaced before they were taken

 private:
  mutable std::mutex mutex_;  // guards everything below
  Picture latest_;
  Picture spare_;
  bool fresh_ = false;
  uint64_t put_ = 0;
  uint64_t replaced_ = 0;
  std::function<void()> onPut_;  // written before the first Put
};

}  // namespace kelcast
