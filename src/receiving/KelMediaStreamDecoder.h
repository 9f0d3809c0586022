// Middle stage of every receive pipeline (reverse screen, BYOD camera and
// microphone): takes the byte chunks a stream receiver pushes into its queue,
// reassembles the device's packets from them and decodes each packet.
//
// Wire format, device to PC, packets back to back (chunk boundaries mean
// nothing):
//   length     4 bytes, signed, big-endian: payload bytes N (0 or less: empty)
//   timestamp  4 bytes, unsigned, big-endian: the pts of what it decodes to
//   payload    N bytes (a piece of an H.264 Annex B stream, or one AAC frame)
//
// Reassembly keeps 64 zero bytes behind every payload (FFmpeg reads past the
// end of its input). A length above kMaxPacketLength, or one whose buffer
// cannot be allocated, is refused with one log line: its N payload bytes are
// consumed without being stored and nothing is decoded, so a truthful but
// oversized packet leaves the stream in step.
//
// Owner: a service or the BYOD client, through a shared_ptr; Start runs the
// worker. Producers push from their own thread; the queue holds 8 chunks and
// a push blocks while it is full. ClearFrames (any thread) abandons a packet
// half read: the next chunk starts with a header. Stop (owner's thread)
// aborts the next stage's queue, then its own, so the worker returns whether
// it waits to pop or to push, and joins it. Derived classes stop the thread
// in their destructor before releasing the codec.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "frame/KelListeners.h"
#include "frame/Thread.h"

namespace kelcast {

class KelMediaStreamDecoder : public Thread,
                              public IKelMediaStreamListener<std::shared_ptr<SharedData>>,
                              public std::enable_shared_from_this<KelMediaStreamDecoder> {
 public:
  using FrameListener = IKelMediaStreamListener<std::shared_ptr<MediaFrame>>;

  // Bytes of zero padding kept behind every payload.
  static constexpr int kPadding = 64;
  // Largest payload stored: well above any picture or audio frame a device
  // sends, far below what the 32-bit length can claim.
  static constexpr int32_t kMaxPacketLength = 64 << 20;

  // The packet being assembled. data holds length + kPadding zeroed bytes, or
  // is null for an empty packet and for one that is being skipped.
  struct StreamPacket {
    int32_t length = 0;
    uint32_t timestamp = 0;
    int32_t received = 0;
    uint8_t* data = nullptr;
    bool skipped = false;  // refused: its payload is consumed, not stored
  };

  explicit KelMediaStreamDecoder(const std::shared_ptr<FrameListener>& next);
  ~KelMediaStreamDecoder() override;

  void StopBlocking() override;
  void ClearFrames() override;

  // Lowers the bound (tests, the fuzzer: refused lengths without large
  // allocations). Before the first chunk.
  void SetMaxPacketLength(int32_t bytes) { maxPacketLength_ = bytes; }

  // Feeds one chunk through the reassembly (the worker does this for every
  // chunk it pops; tests and the fuzzer call it directly, never while the
  // worker runs).
  void Reassemble(const uint8_t* bytes, int size);

  virtual bool Init() = 0;
  virtual void Uninit() = 0;
  // One reassembled packet. data is valid, and followed by kPadding zero
  // bytes, only during the call; it is null when length is 0.
  virtual void DecodePacket(unsigned char* data, int length, unsigned int timestamp) = 0;

 protected:
  void WorkingFunc() override;
  // Hands a decoded frame to the next stage; dropped when it is gone. Blocks
  // while the next stage's queue is full.
  void Deliver(const std::shared_ptr<MediaFrame>& frame);

 private:
  void BeginPayload();

  int parseState_ = 0;                // 0..8, worker thread
  std::atomic<bool> restart_{true};   // set by ClearFrames from any thread
  std::weak_ptr<FrameListener> next_;
  std::shared_ptr<StreamPacket> current_;  // worker thread
  int32_t maxPacketLength_ = kMaxPacketLength;
};

}  // namespace kelcast
