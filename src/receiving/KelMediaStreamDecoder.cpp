/*
 * Rebuilds length-prefixed packets from chunks cut at arbitrary places. The worker feeds each
 * popped chunk to Reassemble, whose progress lives in parseState_ and current_ between calls; a
 * finished packet goes to the derived class's DecodePacket, which returns results through Deliver.
 * ClearFrames leaves that progress alone and raises restart_, which the next Reassemble call acts
 * on.
 */
#include "receiving/KelMediaStreamDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frame/KelLog.h"

namespace kelcast {

namespace {
// Deleter of current_: the payload comes from calloc and the packet from new, so each needs its
// own release.
void FreePacket(KelMediaStreamDecoder::StreamPacket* packet) {
  std::free(packet->data);
  delete packet;
}
}  // namespace

KelMediaStreamDecoder::KelMediaStreamDecoder(const std::shared_ptr<FrameListener>& next)
    : next_(next) {}

KelMediaStreamDecoder::~KelMediaStreamDecoder() { Stop(); }

void KelMediaStreamDecoder::StopBlocking() {
  if (auto next = next_.lock()) next->Abort();
  Abort();
}

void KelMediaStreamDecoder::ClearFrames() {
  restart_.store(true);
  IKelMediaStreamListener<std::shared_ptr<SharedData>>::ClearFrames();
}

void KelMediaStreamDecoder::WorkingFunc() {
  KEL_LOG(1) << "StreamDecoder thread start";
  Init();  // a failure is retried by DecodePacket
  while (Working()) {
    std::shared_ptr<SharedData> chunk;
    if (PopFrame(chunk) && chunk->data && chunk->size > 0) {
      Reassemble(chunk->data, chunk->size);
    } else {
      Sleep(10);
    }
  }
  Uninit();
  KEL_LOG(1) << "StreamDecoder thread end";
}

void KelMediaStreamDecoder::Deliver(const std::shared_ptr<MediaFrame>& frame) {
  if (auto next = next_.lock()) next->PushFrame(frame);
}

void KelMediaStreamDecoder::BeginPayload() {
  StreamPacket& p = *current_;
  if (p.length > maxPacketLength_) {
    KEL_LOG(2) << "stream packet of " << p.length << " bytes is longer than "
               << maxPacketLength_ << ", skipping it";
    p.skipped = true;
    return;
  }
  // Widening before the addition keeps a length near INT32_MAX from overflowing; calloc supplies
  // the zero padding, since the payload copy stops at length.
  p.data = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(p.length) + kPadding, 1));
  if (!p.data) {
    KEL_LOG(2) << "cannot allocate a stream packet of " << p.length << " bytes, skipping it";
    p.skipped = true;
  }
}

void KelMediaStreamDecoder::Reassemble(const uint8_t* bytes, int size) {
  // Resetting the state is enough: state 0 replaces current_, which frees a half-filled packet.
  if (restart_.exchange(false)) parseState_ = 0;
  int pos = 0;
  while (pos < size) {
    switch (parseState_) {
      case 0:
        current_ = std::shared_ptr<StreamPacket>(new StreamPacket, FreePacket);
        current_->length = static_cast<int32_t>(static_cast<uint32_t>(bytes[pos++]) << 24);
        parseState_ = 1;
        break;
      case 1:
      case 2:
      case 3: {
        // The shift is 16, 8 and 0 in states 1 to 3, so bytes 00 00 01 2C give 256 + 44 = 300.
        const int shift = 8 * (3 - parseState_);
        uint32_t length = static_cast<uint32_t>(current_->length);
        length |= static_cast<uint32_t>(bytes[pos++]) << shift;
        current_->length = static_cast<int32_t>(length);
        ++parseState_;
        break;
      }
      case 4:
      case 5:
      case 6:
        current_->timestamp |= static_cast<uint32_t>(bytes[pos++]) << (8 * (7 - parseState_));
        ++parseState_;
        break;
      case 7:
        current_->timestamp |= bytes[pos++];
        // An empty packet is decoded here because state 8 runs only once another byte is at hand.
        if (current_->length > 0) {
          BeginPayload();
          parseState_ = 8;
        } else {
          current_->length = 0;
          DecodePacket(nullptr, 0, current_->timestamp);
          parseState_ = 0;
        }
        break;
      case 8: {
        StreamPacket& p = *current_;
        // With 300 bytes due and 100 left in the chunk, take is 100; a next chunk of 500 gives
        // 200, and its other 300 start a new header.
        const int take = std::min(size - pos, p.length - p.received);
        if (p.data) std::memcpy(p.data + p.received, bytes + pos, static_cast<size_t>(take));
        p.received += take;
        pos += take;
        if (p.received == p.length) {
          if (!p.skipped) DecodePacket(p.data, p.length, p.timestamp);
          parseState_ = 0;
        }
        break;
      }
      default:
        parseState_ = 0;
        break;
    }
  }
}

}  // namespace kelcast
