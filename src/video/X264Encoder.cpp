#include "video/X264Encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <x264.h>
}

#include "frame/KelLog.h"

namespace kelcast {

namespace {

const char* PresetName(int code) { return code == 2 ? "superfast" : "ultrafast"; }

const char* ProfileName(int code) {
  switch (code) {
    case 2:
      return "main";
    case 3:
      return "high";
    default:
      return "baseline";
  }
}

int RateKbps(double bitrate) {
  const int kbps = static_cast<int>(bitrate + 0.5);
  return kbps < 1 ? 1 : kbps;
}

// Average rate, a cap at the same rate and half a second of buffer: a key
// frame may borrow from the next pictures but never floods the link.
void ApplyRate(x264_param_t& p, int kbps) {
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = kbps;
  p.rc.i_vbv_max_bitrate = kbps;
  p.rc.i_vbv_buffer_size = kbps / 2 > 0 ? kbps / 2 : 1;
}

}  // namespace

X264Encoder::X264Encoder() = default;

X264Encoder::~X264Encoder() { Close(); }

E_IKELH264ENC_RET X264Encoder::Open() {
  Close();
  if (!m_param.InRange()) {
    KEL_LOG(3) << "X264Encoder parameters out of range";
    return IKELH264ENC_RET_INVALID_PARAM;
  }
  // 4:2:0 needs even sides. Refused here because x264 leaks its copy of the
  // parameters when it refuses an open itself.
  if (m_param.width % 2 != 0 || m_param.height % 2 != 0) {
    KEL_LOG(3) << "X264Encoder needs an even picture size, not " << m_param.width << "x"
               << m_param.height;
    return IKELH264ENC_RET_INVALID_PARAM;
  }
  x264_param_t p;
  if (x264_param_default_preset(&p, PresetName(m_param.speedPreset), "zerolatency") < 0)
    return IKELH264ENC_RET_FAILED;
  p.i_log_level = X264_LOG_ERROR;
  p.i_csp = X264_CSP_I420;
  p.i_width = m_param.width;
  p.i_height = m_param.height;
  // x264 budgets a picture's bits at the nominal rate: with variable-rate
  // input it would hold every picture back until the next one's stamp gives
  // its duration, a whole capture interval of latency. The stamps still go
  // in (milliseconds) and MatchRateToStamps corrects the budget for the rate
  // they show.
  p.b_vfr_input = 0;
  p.i_timebase_num = 1;
  p.i_timebase_den = 1000;
  p.i_fps_num = static_cast<uint32_t>(m_param.frameRate);
  p.i_fps_den = 1;
  p.i_threads = m_param.threads;
  p.b_sliced_threads = slicedThreads_ ? 1 : 0;
  p.i_bframe = 0;
  p.rc.i_lookahead = 0;
  p.i_sync_lookahead = 0;
  p.b_annexb = 1;
  p.b_repeat_headers = 1;
  p.b_intra_refresh = 0;
  p.i_keyint_max =
      m_param.keyFrameInterval > 0 ? m_param.keyFrameInterval : X264_KEYINT_MAX_INFINITE;
  ApplyRate(p, RateKbps(m_param.bitrate));
  if (x264_param_apply_profile(&p, ProfileName(m_param.profile)) < 0)
    return IKELH264ENC_RET_FAILED;
  codec_ = x264_encoder_open(&p);
  if (!codec_) {
    KEL_LOG(3) << "x264_encoder_open failed " << m_param.width << "x" << m_param.height;
    return IKELH264ENC_RET_FAILED;
  }
  pts_ = -1;
  recentPts_.clear();
  appliedBitrate_ = RateKbps(m_param.bitrate);
  stampPending_ = false;
  stampKnown_ = false;
  openedWidth_ = m_param.width;
  openedHeight_ = m_param.height;
  openedBitrate_ = RateKbps(m_param.bitrate);
  openedThreads_ = m_param.threads;
  return IKELH264ENC_RET_SUCCESS;
}

void X264Encoder::Close() {
  if (codec_) x264_encoder_close(codec_);
  codec_ = nullptr;
}

E_IKELH264ENC_RET X264Encoder::RequestEncodedFrame(unsigned char** planes, unsigned char** units,
                                                   unsigned int* sizes, bool forceKeyFrame) {
  if (!codec_) return IKELH264ENC_RET_NOT_OPEN;
  if (!planes || !units || !sizes || !planes[0] || !planes[1] || !planes[2])
    return IKELH264ENC_RET_INVALID_PARAM;
  units[0] = nullptr;
  sizes[0] = 0;

  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  in.img.plane[0] = planes[0];
  in.img.plane[1] = planes[1];
  in.img.plane[2] = planes[2];
  in.img.i_stride[0] = openedWidth_;
  in.img.i_stride[1] = openedWidth_ / 2;
  in.img.i_stride[2] = openedWidth_ / 2;
  in.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
  in.i_pts = NextPts();
  MatchRateToStamps();

  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  const int bytes = x264_encoder_encode(codec_, &nals, &count, &in, &out);
  if (bytes <= 0 || count <= 0) return IKELH264ENC_RET_FAILED;

  // The payloads of one call lie back to back, so one copy gives the whole
  // access unit; the caller owns it from here.
  auto* unit = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bytes)));
  if (!unit) return IKELH264ENC_RET_FAILED;
  std::memcpy(unit, nals[0].p_payload, static_cast<size_t>(bytes));
  units[0] = unit;
  sizes[0] = static_cast<unsigned int>(bytes);
  units[1] = nullptr;
  sizes[1] = 0;
  lastKeyFrame_ = out.b_keyframe != 0;
  lastOutputPts_ = out.i_pts;
  return IKELH264ENC_RET_SUCCESS;
}

E_IKELH264ENC_RET X264Encoder::RequestEncodedFrame(unsigned char* picture, unsigned char** units,
                                                   unsigned int* sizes, bool forceKeyFrame) {
  if (!picture) return IKELH264ENC_RET_INVALID_PARAM;
  const size_t luma = static_cast<size_t>(openedWidth_) * openedHeight_;
  unsigned char* planes[3] = {picture, picture + luma, picture + luma * 5 / 4};
  return RequestEncodedFrame(planes, units, sizes, forceKeyFrame);
}

void X264Encoder::SetNextTimeStamp(uint32_t stampMs) {
  pendingStamp_ = stampMs;
  stampPending_ = true;
}

int64_t X264Encoder::NextPts() {
  int64_t pts;
  if (stampPending_) {
    // 32-bit stamps wrap; the difference to the last one does not.
    stampTime_ = stampKnown_ ? stampTime_ + static_cast<int32_t>(pendingStamp_ - lastStamp_)
                             : static_cast<int64_t>(pendingStamp_);
    lastStamp_ = pendingStamp_;
    stampKnown_ = true;
    stampPending_ = false;
    pts = stampTime_;
  } else {
    pts = pts_ + 1000 / m_param.frameRate;
  }
  // x264 needs rising time stamps; two pictures in one millisecond (or a
  // stamp going back) keep the order one tick apart.
  if (pts <= pts_) pts = pts_ + 1;
  pts_ = pts;
  return pts;
}

void X264Encoder::MatchRateToStamps() {
  if (!stampKnown_) return;
  recentPts_.push_back(pts_);
  while (recentPts_.front() < pts_ - kRateWindowMs) recentPts_.pop_front();
  if (recentPts_.size() < kRateWindowPictures) return;
  const double span = static_cast<double>(recentPts_.back() - recentPts_.front());
  if (span <= 0) return;
  const double measured = static_cast<double>(recentPts_.size() - 1) * 1000.0 / span;
  double factor = static_cast<double>(m_param.frameRate) / measured;
  // Pacing jitter is no reason to touch the codec.
  if (factor > 0.92 && factor < 1.08) factor = 1.0;
  factor = std::min(4.0, std::max(0.25, factor));
  const int want = RateKbps(openedBitrate_ * factor);
  if (std::abs(want - appliedBitrate_) * 25 <= appliedBitrate_) return;  // within 4 %
  x264_param_t p;
  x264_encoder_parameters(codec_, &p);
  ApplyRate(p, want);
  if (x264_encoder_reconfig(codec_, &p) == 0) appliedBitrate_ = want;
}

int X264Encoder::ReConfig() {
  if (!codec_) return -1;
  if (!m_param.InRange()) return -1;
  x264_param_t p;
  x264_encoder_parameters(codec_, &p);
  ApplyRate(p, RateKbps(m_param.bitrate));
  const int result = x264_encoder_reconfig(codec_, &p);
  if (result == 0) {
    openedBitrate_ = RateKbps(m_param.bitrate);
    appliedBitrate_ = openedBitrate_;
  }
  return result;
}

}  // namespace kelcast
