/*
 * Muxes H.264 units and AAC frames into an MP4 file with FFmpeg. Units wait in pending_ until the
 * video has brought its parameter sets and SetVideoSize a size; that call then opens the file and
 * replays them, and later units are written directly. Video runs one packet behind, because a
 * packet's duration is the distance to the next decode time. The methods called from outside lock
 * mutex_, and the private ones expect it to be held. Finish completes the file, and the destructor
 * calls it.
 */
#include "tools/receiver/Mp4CastWriter.h"

#include <algorithm>
#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "frame/KelLog.h"

namespace kelcast {

namespace {

// Appends the SPS (7) and PPS (8) units of an Annex B access unit to `out`,
// each behind a 4-byte start code.
void CollectParameterSets(const uint8_t* p, uint32_t size, std::vector<uint8_t>& out) {
  std::vector<std::pair<uint32_t, uint32_t>> units;  // payload start, start-code start
  for (uint32_t i = 0; i + 3 <= size; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      // A zero before 00 00 01 is counted to the start code, so the previous unit ends one byte
      // earlier. In 00 00 00 01 67 42 00 00 00 01 68 the codes start at 0 and 6 and the payloads
      // at 4 and 10, giving the units 67 42 and 68.
      const uint32_t codeStart = (i > 0 && p[i - 1] == 0) ? i - 1 : i;
      units.emplace_back(i + 3, codeStart);
      i += 2;
    }
  }
  for (size_t k = 0; k < units.size(); ++k) {
    const uint32_t begin = units[k].first;
    const uint32_t end = k + 1 < units.size() ? units[k + 1].second : size;
    if (begin >= end) continue;
    const int type = p[begin] & 0x1f;
    if (type != 7 && type != 8) continue;
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), p + begin, p + end);
  }
}

// The parameters own the buffer and FFmpeg frees it, so it must come from FFmpeg's allocator; the
// zeroed padding is there because its bit readers may read past the end.
bool SetExtradata(AVCodecParameters* par, const uint8_t* data, size_t size) {
  par->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return false;
  std::memcpy(par->extradata, data, size);
  par->extradata_size = static_cast<int>(size);
  return true;
}

// How many pictures the stream may hold back before showing them, as its
// parameter sets declare it: FFmpeg's decoder reads them from the first unit
// that carries them. 0 when the unit cannot be read.
int DeclaredReorderDepth(const uint8_t* data, uint32_t size) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  int depth = 0;
  if (context && packet) {
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) == 0 &&
        av_new_packet(packet, static_cast<int>(size)) == 0) {
      std::memcpy(packet->data, data, size);
      if (avcodec_send_packet(context, packet) >= 0) depth = context->has_b_frames;
    }
  }
  // Failures above also end up here, with depth still 0; both free calls accept null.
  av_packet_free(&packet);
  avcodec_free_context(&context);
  // More than a decoded picture buffer holds is no depth a stream can have.
  return depth < 0 ? 0 : std::min(depth, 16);
}

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

Mp4CastWriter::Mp4CastWriter(std::string path, bool withAudio)
    : path_(std::move(path)), withAudio_(withAudio) {}

Mp4CastWriter::~Mp4CastWriter() {
  // Finish closes the file of an opened writer and leaves pb null; the pb test below serves an
  // Open that failed after avio_open.
  Finish();
  av_packet_free(&heldVideo_);
  if (format_) {
    if (format_->pb) avio_closep(&format_->pb);
    avformat_free_context(format_);
  }
}

uint64_t Mp4CastWriter::VideoPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return videoPackets_;
}

uint64_t Mp4CastWriter::AudioPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return audioPackets_;
}

int Mp4CastWriter::ReorderDepth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reorderDepth_;
}

// The first stamp seen, audio or video, becomes zero for both tracks. The signed 32-bit difference
// carries over a wrap: origin 4294967280 and stamp 16 give 32. A stamp before the origin gives 0.
int64_t Mp4CastWriter::Relative(uint32_t stampMs) {
  if (!haveOrigin_) {
    haveOrigin_ = true;
    originMs_ = stampMs;
  }
  const int64_t d = static_cast<int32_t>(stampMs - originMs_);  // wraps like the wire field
  return d < 0 ? 0 : d;
}

void Mp4CastWriter::AddVideoUnit(uint32_t stampMs, const uint8_t* data, uint32_t size, bool key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (finished_ || failed_ || size == 0) return;
  // Called for its side effect: even a unit dropped below fixes the origin.
  Relative(stampMs);
  if (parameterSets_.empty()) {
    CollectParameterSets(data, size, parameterSets_);
    if (!parameterSets_.empty()) reorderDepth_ = DeclaredReorderDepth(data, size);
  }
  if (!opened_) {
    // A decoder can only start on a key frame; earlier units are of no use.
    if (parameterSets_.empty()) return;
    // A full queue refuses new units and keeps what it has. The bytes are copied, so the caller's
    // buffer need not outlive the call.
    if (pending_.size() >= kMaxPending) return;
    pending_.push_back(Pending{true, stampMs, key, std::vector<uint8_t>(data, data + size)});
    return;
  }
  WriteVideo(stampMs, data, size, key);
}

void Mp4CastWriter::AddAudioFrame(uint32_t stampMs, const uint8_t* data, uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!withAudio_ || finished_ || failed_ || size == 0) return;
  Relative(stampMs);
  if (!opened_) {
    if (pending_.size() >= kMaxPending) return;
    pending_.push_back(Pending{false, stampMs, false, std::vector<uint8_t>(data, data + size)});
    return;
  }
  WriteAudio(stampMs, data, size);
}

void Mp4CastWriter::SetVideoSize(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (opened_ || finished_ || failed_ || width <= 0 || height <= 0) return;
  width_ = width;
  height_ = height;
  // Nothing else opens the file, so a size given before the parameter sets is only stored and a
  // later call has to follow.
  if (parameterSets_.empty()) return;
  if (!Open()) {
    failed_ = true;
    pending_.clear();
    return;
  }
  for (const Pending& p : pending_) {
    if (p.video)
      WriteVideo(p.stampMs, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), p.key);
    else
      WriteAudio(p.stampMs, p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
  }
  pending_.clear();
}

bool Mp4CastWriter::Open() {
  int r = avformat_alloc_output_context2(&format_, nullptr, "mp4", path_.c_str());
  if (r < 0 || !format_) {
    KEL_LOG(3) << "MP4 writer: no muxer for " << path_ << ": " << AvError(r);
    return false;
  }
  video_ = avformat_new_stream(format_, nullptr);
  if (!video_) return false;

  AVCodecParameters* v = video_->codecpar;
  v->codec_type = AVMEDIA_TYPE_VIDEO;
  v->codec_id = AV_CODEC_ID_H264;
  v->width = width_;
  v->height = height_;
  v->format = AV_PIX_FMT_YUV420P;
  v->video_delay = reorderDepth_;
  video_->time_base = AVRational{1, 1000};
  if (!SetExtradata(v, parameterSets_.data(), parameterSets_.size())) return false;

  if (withAudio_) {
    audio_ = avformat_new_stream(format_, nullptr);
    if (!audio_) return false;
    AVCodecParameters* a = audio_->codecpar;
    a->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codec_id = AV_CODEC_ID_AAC;
    a->profile = FF_PROFILE_AAC_LOW;
    a->sample_rate = kSampleRate;
    a->frame_size = kSamplesPerFrame;
    av_channel_layout_default(&a->ch_layout, 2);
    audio_->time_base = AVRational{1, kSampleRate};
    // AudioSpecificConfig: AAC LC (2), 44 100 Hz (index 4), two channels.
    static const uint8_t kAudioConfig[2] = {0x12, 0x10};
    if (!SetExtradata(a, kAudioConfig, sizeof kAudioConfig)) return false;
  }

  r = avio_open(&format_->pb, path_.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) {
    KEL_LOG(3) << "MP4 writer: cannot open " << path_ << ": " << AvError(r);
    return false;
  }
  // The streams must be fully described before the header is written. The muxer may change their
  // time bases here, which is why Write rescales.
  r = avformat_write_header(format_, nullptr);
  if (r < 0) {
    KEL_LOG(3) << "MP4 writer: header of " << path_ << " failed: " << AvError(r);
    return false;
  }
  heldVideo_ = av_packet_alloc();
  opened_ = heldVideo_ != nullptr;
  return opened_;
}

void Mp4CastWriter::Write(AVPacket* packet, AVStream* stream, int64_t timeBaseDen) {
  packet->stream_index = stream->index;
  // Callers stamp video in milliseconds and audio in samples. If the muxer chose 1/16000 for
  // video, 40 becomes 640.
  av_packet_rescale_ts(packet, AVRational{1, static_cast<int>(timeBaseDen)}, stream->time_base);
  const int r = av_interleaved_write_frame(format_, packet);  // takes the packet's data
  if (r < 0) {
    KEL_LOG(3) << "MP4 writer: writing a packet failed: " << AvError(r);
    failed_ = true;
  }
}

void Mp4CastWriter::FlushHeldVideo(int64_t nextDts) {
  if (!heldVideo_ || heldVideo_->size == 0) return;
  // The held packet gets its duration now: dts 0 followed by 40 gives 40. Finish passes INT64_MIN,
  // which is not later, so the last packet repeats the previous duration.
  if (nextDts > heldVideo_->dts) lastVideoDuration_ = nextDts - heldVideo_->dts;
  heldVideo_->duration = lastVideoDuration_;
  Write(heldVideo_, video_, 1000);
  av_packet_unref(heldVideo_);
  ++videoPackets_;
}

void Mp4CastWriter::WriteVideo(uint32_t stampMs, const uint8_t* data, uint32_t size, bool key) {
  int64_t pts = Relative(stampMs);
  int64_t dts = pts;
  if (reorderDepth_ > 0) {
    if (ptsWindow_.empty()) {
      // The first unit: the decode times before it are made up, one frame
      // interval apart, so that it is decoded depth intervals early.
      for (int i = reorderDepth_; i >= 1; --i) ptsWindow_.push_back(pts - i * lastVideoDuration_);
      ptsWindow_.push_back(pts);
    } else {
      // The window holds reorderDepth_ + 1 times in rising order, and the smallest is the decode
      // time. With depth 1 and a 40 ms interval, stamps 0, 80, 40, 160 give the windows [-40 0],
      // [0 80], [40 80], [80 160], so decode times -40, 0, 40, 80.
      ptsWindow_.front() = pts;  // the smallest has been decoded
      for (size_t i = 0; i + 1 < ptsWindow_.size() && ptsWindow_[i] > ptsWindow_[i + 1]; ++i)
        std::swap(ptsWindow_[i], ptsWindow_[i + 1]);
    }
    dts = ptsWindow_.front();
  }
  // The muxer needs rising decode times and no picture shown before it is
  // decoded; stamps that break either are moved, never the order.
  if (dts <= lastVideoDts_) dts = lastVideoDts_ + 1;
  // Two units stamped 100 without reordering get decode times 100 and 101, and the second is then
  // shown at 101 too.
  if (pts < dts) {
    if (reorderDepth_ > 0 && !reportedDisorder_) {
      KEL_LOG(2) << "MP4 writer: presentation times out of the order the stream declares; "
                    "moved forward";
      reportedDisorder_ = true;
    }
    pts = dts;
  }
  lastVideoDts_ = dts;
  // There is one held slot, so the previous packet must go out before heldVideo_ is filled again.
  FlushHeldVideo(dts);
  if (failed_ || av_new_packet(heldVideo_, static_cast<int>(size)) < 0) return;
  std::memcpy(heldVideo_->data, data, size);
  heldVideo_->pts = pts;
  heldVideo_->dts = dts;
  if (key) heldVideo_->flags |= AV_PKT_FLAG_KEY;
}

void Mp4CastWriter::WriteAudio(uint32_t stampMs, const uint8_t* data, uint32_t size) {
  // Frames follow each other by 1024 samples; a stamp far from that count
  // (a pause, a rebuilt chain) starts the count again from the stamp.
  const int64_t fromStamp = Relative(stampMs) * kSampleRate / 1000;
  int64_t pts = audioNextPts_;
  // A negative count takes the stamp as it is. Otherwise only a stamp more than a fifth of a
  // second ahead (8820 samples at 44 100 Hz) restarts the count; one that lags behind is ignored,
  // so audio times do not step back.
  if (pts < 0 || fromStamp - pts > kSampleRate / 5) pts = fromStamp;
  audioNextPts_ = pts + kSamplesPerFrame;
  AVPacket* packet = av_packet_alloc();
  if (!packet || av_new_packet(packet, static_cast<int>(size)) < 0) {
    av_packet_free(&packet);
    return;
  }
  std::memcpy(packet->data, data, size);
  packet->pts = pts;
  packet->dts = pts;
  packet->duration = kSamplesPerFrame;
  packet->flags |= AV_PKT_FLAG_KEY;
  Write(packet, audio_, kSampleRate);
  av_packet_free(&packet);
  ++audioPackets_;
}

bool Mp4CastWriter::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call, such as the destructor's, writes nothing more and gives the same result.
  if (finished_) return opened_ && !failed_;
  finished_ = true;
  pending_.clear();
  if (!opened_) return false;
  FlushHeldVideo(INT64_MIN);
  // The trailer completes the index a player needs, so it comes after the last packet and before
  // the file is closed.
  const int r = av_write_trailer(format_);
  if (r < 0) {
    KEL_LOG(3) << "MP4 writer: trailer of " << path_ << " failed: " << AvError(r);
    failed_ = true;
  }
  avio_closep(&format_->pb);
  return !failed_;
}

}  // namespace kelcast
