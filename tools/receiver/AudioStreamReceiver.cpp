#include "tools/receiver/AudioStreamReceiver.h"

#include <chrono>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "frame/ByteOrder.h"
#include "frame/KelLog.h"
#include "platform/net/FdSet.h"
#include "platform/net/SocketBuilder.h"

namespace {
constexpr int kHeaderBytes = 8;
constexpr int kPollMs = 20;

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

AudioStreamReceiver::AudioStreamReceiver() = default;

AudioStreamReceiver::~AudioStreamReceiver() {
  Stop();
  CloseDecoder();
}

bool AudioStreamReceiver::Listen(uint16_t port) {
  if (listener_ != INVALID_SOCKET) return false;
  uint16_t bound = 0;
  listener_ = SocketBuilder::Listen("127.0.0.1", port, &bound);
  if (listener_ == INVALID_SOCKET) return false;
  port_.store(bound);
  return Start();
}

void AudioStreamReceiver::Stop() {
  Thread::Stop();  // the thread polls in short steps and sees the flag
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

std::vector<AudioStreamReceiver::Frame> AudioStreamReceiver::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Frame>(frames_.begin(), frames_.end());
}

size_t AudioStreamReceiver::FrameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(totals_.frames);
}

AudioStreamReceiver::Totals AudioStreamReceiver::GetTotals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totals_;
}

std::vector<int16_t> AudioStreamReceiver::Samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<int16_t>(samples_.begin(), samples_.end());
}

bool AudioStreamReceiver::WaitForFrames(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return totals_.frames >= count; });
}

void AudioStreamReceiver::Record(const Frame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (totals_.frames == 0) totals_.firstTimeStamp = frame.timeStamp;
    ++totals_.frames;
    totals_.payloadBytes += frame.length;
    totals_.decodedSamples += frame.decodedSamples;
    totals_.lastTimeStamp = frame.timeStamp;

    frames_.push_back(frame);
    if (frames_.size() > kMaxFrameRecords) frames_.pop_front();
    samples_.insert(samples_.end(), decodedScratch_.begin(), decodedScratch_.end());
    if (samples_.size() > kMaxHistorySamples) {
      // Whole sample frames, so the history stays channel-aligned.
      samples_.erase(samples_.begin(),
                     samples_.begin() + static_cast<ptrdiff_t>(samples_.size() - kMaxHistorySamples));
    }
  }
  arrived_.notify_all();
}

bool AudioStreamReceiver::OpenDecoder() {
  CloseDecoder();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec) {
    KEL_LOG(3) << "can not find aac decoder";
    return false;
  }
  decoder_ = avcodec_alloc_context3(codec);
  if (!decoder_) return false;
  // Raw frames decode with only rate and layout preset, no extradata.
  decoder_->codec_type = AVMEDIA_TYPE_AUDIO;
  decoder_->sample_rate = kSampleRate;
  av_channel_layout_default(&decoder_->ch_layout, kChannels);
  decoder_->request_sample_fmt = AV_SAMPLE_FMT_S16;
  packet_ = av_packet_alloc();
  decoded_ = av_frame_alloc();
  if (!packet_ || !decoded_ || avcodec_open2(decoder_, codec, nullptr) < 0) {
    CloseDecoder();
    return false;
  }
  return true;
}

void AudioStreamReceiver::CloseDecoder() {
  if (decoder_) avcodec_free_context(&decoder_);
  if (packet_) av_packet_free(&packet_);
  if (decoded_) av_frame_free(&decoded_);
  swr_free(&converter_);
}

void AudioStreamReceiver::WorkingFunc() {
  while (Working()) {
    SOCKET peer = SocketBuilder::AcceptWithin(listener_, kPollMs);
    if (peer == INVALID_SOCKET) continue;
    ++connections_;
    connected_.store(true);
    if (OpenDecoder()) {
      Serve(peer);
    } else {
      KEL_LOG(3) << "aac decoder open failed";
    }
    closesocket(peer);
    connected_.store(false);
    CloseDecoder();
  }
}

void AudioStreamReceiver::SetFrameSink(FrameSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  nextFrameSink_ = std::move(sink);
}

void AudioStreamReceiver::Serve(SOCKET peer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frameSink_ = nextFrameSink_;
  }
  std::vector<uint8_t> pending;
  uint8_t chunk[16 * 1024];
  FdSet set;
  while (Working()) {
    set.Reset();
    set.SetRead(peer);
    const int ready = set.SelectMilliSeconds(kPollMs);
    if (ready < 0) return;
    if (ready == 0 || !set.ReadyToRead(peer)) {
      if (set.HasException(peer)) return;
      continue;
    }
    const ssize_t n = ::recv(peer, chunk, sizeof chunk, 0);
    if (n <= 0) return;  // closed by the peer, or reset
    pending.insert(pending.end(), chunk, chunk + n);
    if (!Parse(pending)) {
      ++rejected_;
      return;
    }
  }
}

bool AudioStreamReceiver::Parse(std::vector<uint8_t>& pending) {
  size_t at = 0;
  while (pending.size() - at >= kHeaderBytes) {
    const uint32_t length = ByteOrder::GetBigEndian32(pending.data() + at);
    const uint32_t stamp = ByteOrder::GetBigEndian32(pending.data() + at + 4);
    if (length > kMaxFrameBytes) {
      KEL_LOG(2) << "audio frame length " << length << " above " << kMaxFrameBytes
                 << ", closing the connection";
      return false;
    }
    if (pending.size() - at < kHeaderBytes + length) break;
    Frame frame;
    frame.timeStamp = stamp;
    frame.length = length;
    frame.arrivalUs = NowUs();
    Decode(pending.data() + at + kHeaderBytes, length);
    frame.decodedSamples = static_cast<uint32_t>(decodedScratch_.size());
    if (frameSink_) frameSink_(frame, pending.data() + at + kHeaderBytes);
    at += kHeaderBytes + length;
    Record(frame);
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(at));
  return true;
}

void AudioStreamReceiver::Decode(const uint8_t* payload, uint32_t length) {
  decodedScratch_.clear();
  if (length == 0) return;
  if (av_new_packet(packet_, static_cast<int>(length)) < 0) return;
  std::memcpy(packet_->data, payload, length);
  int rc = avcodec_send_packet(decoder_, packet_);
  av_packet_unref(packet_);
  if (rc < 0) {
    ++decodeErrors_;
    return;
  }
  while ((rc = avcodec_receive_frame(decoder_, decoded_)) == 0) {
    // The decoder's own format (planar float here) to interleaved 16-bit stereo.
    if (!converter_) {
      AVChannelLayout out{};
      av_channel_layout_default(&out, kChannels);
      if (swr_alloc_set_opts2(&converter_, &out, AV_SAMPLE_FMT_S16, kSampleRate,
                              &decoded_->ch_layout,
                              static_cast<AVSampleFormat>(decoded_->format),
                              decoded_->sample_rate, 0, nullptr) < 0 ||
          swr_init(converter_) < 0) {
        swr_free(&converter_);
        av_frame_unref(decoded_);
        ++decodeErrors_;
        return;
      }
    }
    const size_t before = decodedScratch_.size();
    const int room = swr_get_out_samples(converter_, decoded_->nb_samples);
    decodedScratch_.resize(before + static_cast<size_t>(room) * kChannels);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(decodedScratch_.data() + before)};
    const int got = swr_convert(converter_, out, room,
                                const_cast<const uint8_t**>(decoded_->extended_data),
                                decoded_->nb_samples);
    decodedScratch_.resize(before + static_cast<size_t>(got > 0 ? got : 0) * kChannels);
    av_frame_unref(decoded_);
  }
  if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) ++decodeErrors_;
}
