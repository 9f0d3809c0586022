#include "tools/receiver/VideoStreamReceiver.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "frame/ByteOrder.h"
#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/net/SocketBuilder.h"

namespace {

// NAL unit types present in an Annex B unit: IDR slice (5), SPS (7) and PPS (8).
void ScanNalTypes(const uint8_t* p, uint32_t size, bool* idr, bool* parameterSets) {
  bool sps = false, pps = false;
  *idr = false;
  for (uint32_t i = 0; i + 3 < size; ++i) {
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const int type = p[i + 3] & 0x1f;
    if (type == 5) *idr = true;
    if (type == 7) sps = true;
    if (type == 8) pps = true;
    i += 2;
  }
  *parameterSets = sps && pps;
}

}  // namespace

struct VideoStreamReceiver::Decoder {
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return;
    context = avcodec_alloc_context3(codec);
    if (!context) return;
    // One thread and low delay: each unit gives its picture at once.
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context, codec, nullptr) < 0) avcodec_free_context(&context);
    packet = av_packet_alloc();
    frame = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  bool Ready() const { return context && packet && frame; }

  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
};

VideoStreamReceiver::VideoStreamReceiver(bool longHeader) : longHeader_(longHeader) {}

VideoStreamReceiver::~VideoStreamReceiver() { Shutdown(); }

bool VideoStreamReceiver::Listen(uint16_t port) {
  listener_ = SocketBuilder::Listen("127.0.0.1", port, &port_);
  if (listener_ == INVALID_SOCKET) {
    KEL_LOG(3) << "cannot listen on video port " << port;
    return false;
  }
  KEL_LOG(1) << "video receiver listening on 127.0.0.1:" << port_;
  return Start();
}

void VideoStreamReceiver::Shutdown() {
  Stop();  // the worker polls in short steps and sees the flag
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

void VideoStreamReceiver::SetUnitSink(UnitSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  nextUnitSink_ = std::move(sink);
}

void VideoStreamReceiver::SetPictureSink(PictureSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  nextPictureSink_ = std::move(sink);
}

void VideoStreamReceiver::CloseConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  closeRequested_ = true;
}

void VideoStreamReceiver::WorkingFunc() {
  while (Working()) {
    SOCKET client = SocketBuilder::AcceptWithin(listener_, 50);
    if (client == INVALID_SOCKET) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
      closeRequested_ = false;
      unitSink_ = nextUnitSink_;
      pictureSink_ = nextPictureSink_;
      changed_.notify_all();
    }
    Serve(client);
    closesocket(client);
    std::lock_guard<std::mutex> lock(mutex_);
    ++disconnections_;
    changed_.notify_all();
  }
}

void VideoStreamReceiver::Serve(SOCKET client) {
  Decoder decoder;
  if (!decoder.Ready()) {
    KEL_LOG(3) << "H.264 decoder unavailable";
    return;
  }
  if (!dumpPath_.empty() && !dump_) dump_ = std::fopen(dumpPath_.c_str(), "ab");

  const bool longHeader = longHeader_.load();
  std::vector<uint8_t> pending;
  uint8_t chunk[64 * 1024];
  while (Working()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closeRequested_) break;
    }
    pollfd p{client, POLLIN, 0};
    const int ready = ::poll(&p, 1, 20);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n == 0) break;  // the pusher closed
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    pending.insert(pending.end(), chunk, chunk + n);
    if (!Split(pending, decoder, longHeader)) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++badInputs_;
      break;
    }
  }
  Flush(decoder);
  if (dump_) {
    std::fclose(dump_);
    dump_ = nullptr;
  }
}

bool VideoStreamReceiver::Split(std::vector<uint8_t>& pending, Decoder& decoder,
                                bool longHeader) {
  const size_t headerBytes = longHeader ? 12 : 8;
  size_t offset = 0;
  while (pending.size() - offset >= headerBytes) {
    const uint8_t* h = pending.data() + offset;
    const uint32_t length = ByteOrder::GetBigEndian32(h);
    if (length > kMaxUnitBytes) {
      KEL_LOG(3) << "video unit of " << length << " bytes refused, closing the connection";
      return false;
    }
    if (pending.size() - offset < headerBytes + length) break;
    Unit unit;
    unit.bytes = length;
    unit.sequence = longHeader ? ByteOrder::GetBigEndian32(h + 4) : 0;
    unit.timeStamp = ByteOrder::GetBigEndian32(h + (longHeader ? 8 : 4));
    unit.arrivalMs = MediaClock::NowMs();
    const uint8_t* payload = h + headerBytes;
    ScanNalTypes(payload, length, &unit.idr, &unit.parameterSets);
    int index;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = static_cast<int>(totals_.units);
      ++totals_.units;
      totals_.unitBytes += length;
      if (units_.size() >= historyLimit_) units_.pop_front();
      units_.push_back(unit);
      changed_.notify_all();
    }
    if (dump_ && length > 0) std::fwrite(payload, 1, length, dump_);
    if (unitSink_) unitSink_(unit, payload);
    if (length > 0) Decode(decoder, payload, length, index);
    offset += headerBytes + length;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(offset));
  return true;
}

void VideoStreamReceiver::Decode(Decoder& decoder, const uint8_t* payload, uint32_t size,
                                 int unitIndex) {
  // Each payload is one access unit, so it goes to the decoder as one packet;
  // the unit's index rides along as the packet's pts.
  AVPacket* packet = decoder.packet;
  packet->data = const_cast<uint8_t*>(payload);
  packet->size = static_cast<int>(size);
  packet->pts = unitIndex;
  packet->dts = unitIndex;
  const int sent = avcodec_send_packet(decoder.context, packet);
  packet->data = nullptr;
  packet->size = 0;
  if (sent < 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++decodeErrors_;
  }
  Drain(decoder);
}

void VideoStreamReceiver::Flush(Decoder& decoder) {
  avcodec_send_packet(decoder.context, nullptr);
  Drain(decoder);
}

void VideoStreamReceiver::Drain(Decoder& decoder) {
  while (true) {
    const int r = avcodec_receive_frame(decoder.context, decoder.frame);
    if (r < 0) break;
    Frame f;
    f.width = decoder.frame->width;
    f.height = decoder.frame->height;
    f.keyFrame = decoder.frame->key_frame != 0;
    f.decodedMs = MediaClock::NowMs();
    const int64_t index = decoder.frame->pts;
    std::unique_lock<std::mutex> lock(mutex_);
    // The unit is still in the history: pictures come out right behind it.
    const int64_t first = static_cast<int64_t>(totals_.units - units_.size());
    if (index >= first && index < static_cast<int64_t>(totals_.units)) {
      const Unit& u = units_[static_cast<size_t>(index - first)];
      f.timeStamp = u.timeStamp;
      f.bytes = u.bytes;
      f.arrivalMs = u.arrivalMs;
      f.unitIndex = static_cast<int>(index);
    }
    if (totals_.frames == 0) totals_.firstStamp = f.timeStamp;
    ++totals_.frames;
    if (f.keyFrame) ++totals_.keyFrames;
    totals_.lastStamp = f.timeStamp;
    totals_.lastWidth = f.width;
    totals_.lastHeight = f.height;
    if (frames_.size() >= historyLimit_) frames_.pop_front();
    frames_.push_back(f);
    changed_.notify_all();
    lock.unlock();
    if (pictureSink_) pictureSink_(f, decoder.frame);
    av_frame_unref(decoder.frame);
  }
}

std::vector<VideoStreamReceiver::Unit> VideoStreamReceiver::Units() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Unit>(units_.begin(), units_.end());
}

std::vector<VideoStreamReceiver::Frame> VideoStreamReceiver::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Frame>(frames_.begin(), frames_.end());
}

VideoStreamReceiver::Totals VideoStreamReceiver::GetTotals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totals_;
}

int VideoStreamReceiver::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int VideoStreamReceiver::Disconnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnections_;
}

int VideoStreamReceiver::BadInputs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badInputs_;
}

int VideoStreamReceiver::DecodeErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decodeErrors_;
}

template <typename Pred>
bool VideoStreamReceiver::WaitUntil(int timeoutMs, Pred pred) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

bool VideoStreamReceiver::WaitForFrames(size_t count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return totals_.frames >= count; });
}

bool VideoStreamReceiver::WaitForUnits(size_t count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return totals_.units >= count; });
}

bool VideoStreamReceiver::WaitForConnections(int count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return connections_ >= count; });
}

bool VideoStreamReceiver::WaitForDisconnections(int count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return disconnections_ >= count; });
}
