/*
 * Drives one libx264 encoder through opening, encoding, rate changes and closing. Open() turns
 * m_param into x264 settings and remembers the size it opened with; later encodes take strides and
 * plane offsets from that copy, because m_param may have changed since. Each encode returns its
 * access unit in a malloc'd buffer. ReConfig() carries only a new bitrate to the running codec, so
 * any other changed parameter needs another Open().
 */
#include "platform/encoder/X264Encoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <x264.h>
}

#include "frame/KelLog.h"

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

// Rounds to the nearest kbit/s with a floor of 1: 1499.5 gives 1500, while 0.3 rounds to 0 and is
// raised to 1.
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
  // The buffer is counted in kbit, so 3000 kbit/s gives 1500. At 1 kbit/s the division gives 0,
  // which x264 takes as no VBV at all, hence the floor.
  p.rc.i_vbv_buffer_size = kbps / 2 > 0 ? kbps / 2 : 1;
}

}  // namespace

X264Encoder::X264Encoder() = default;

X264Encoder::~X264Encoder() { Close(); }

E_IKELH264ENC_RET X264Encoder::Open() {
  // The old codec goes first, so an Open() that fails leaves the encoder closed, not running with
  // its former settings.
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
  // This fills the whole structure, so it has to come before the single settings below, which it
  // would otherwise overwrite.
  if (x264_param_default_preset(&p, PresetName(m_param.speedPreset), "zerolatency") < 0)
    return IKELH264ENC_RET_FAILED;
  p.i_log_level = X264_LOG_ERROR;
  p.i_csp = X264_CSP_I420;
  p.i_width = m_param.width;
  p.i_height = m_param.height;
  p.i_fps_num = static_cast<uint32_t>(m_param.frameRate);
  p.i_fps_den = 1;
  p.i_threads = m_param.threads;
  // RequestEncodedFrame() depends on these delay settings: it treats a call that returns no bytes
  // as a failure, not as a picture held back for later.
  p.i_bframe = 0;
  p.rc.i_lookahead = 0;
  p.i_sync_lookahead = 0;
  p.b_annexb = 1;
  p.b_repeat_headers = 1;
  p.b_intra_refresh = 0;
  // Zero or less turns periodic key frames off; forced ones still work.
  p.i_keyint_max =
      m_param.keyFrameInterval > 0 ? m_param.keyFrameInterval : X264_KEYINT_MAX_INFINITE;
  ApplyRate(p, RateKbps(m_param.bitrate));
  // Comes after the preset because it takes away what the profile does not allow, such as CABAC
  // for baseline.
  if (x264_param_apply_profile(&p, ProfileName(m_param.profile)) < 0)
    return IKELH264ENC_RET_FAILED;
  codec_ = x264_encoder_open(&p);
  if (!codec_) {
    KEL_LOG(3) << "x264_encoder_open failed " << m_param.width << "x" << m_param.height;
    return IKELH264ENC_RET_FAILED;
  }
  pts_ = 0;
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
  // Cleared before encoding, so a failure from here on leaves the caller no stale unit to free.
  units[0] = nullptr;
  sizes[0] = 0;

  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  in.img.plane[0] = planes[0];
  in.img.plane[1] = planes[1];
  in.img.plane[2] = planes[2];
  // The planes must be packed without row padding: a width of 1280 means 1280 bytes per luma row
  // and 640 per row of each chroma plane.
  in.img.i_stride[0] = openedWidth_;
  in.img.i_stride[1] = openedWidth_ / 2;
  in.img.i_stride[2] = openedWidth_ / 2;
  in.i_type = forceKeyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
  // Counts pictures, one tick per frame at the fixed frame rate, and keeps the timestamps rising
  // as x264 expects.
  in.i_pts = pts_++;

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
  // Entry 1 is written as well, so both arrays need room for at least two entries.
  units[1] = nullptr;
  sizes[1] = 0;
  lastKeyFrame_ = out.b_keyframe != 0;
  return IKELH264ENC_RET_SUCCESS;
}

E_IKELH264ENC_RET X264Encoder::RequestEncodedFrame(unsigned char* picture, unsigned char** units,
                                                   unsigned int* sizes, bool forceKeyFrame) {
  if (!picture) return IKELH264ENC_RET_INVALID_PARAM;
  // For 1280 x 720, luma takes 921600 bytes, the second plane starts there and the third at 921600
  // * 5 / 4 = 1152000. The overload called below checks that the codec is open.
  const size_t luma = static_cast<size_t>(openedWidth_) * openedHeight_;
  unsigned char* planes[3] = {picture, picture + luma, picture + luma * 5 / 4};
  return RequestEncodedFrame(planes, units, sizes, forceKeyFrame);
}

int X264Encoder::ReConfig() {
  if (!codec_) return -1;
  if (!m_param.InRange()) return -1;
  x264_param_t p;
  // Starts from the settings in force, so that only the rate fields differ.
  x264_encoder_parameters(codec_, &p);
  ApplyRate(p, RateKbps(m_param.bitrate));
  const int result = x264_encoder_reconfig(codec_, &p);
  // Updated only on success, so OpenedBitrateKbps() keeps naming the rate in use after a refusal.
  if (result == 0) openedBitrate_ = RateKbps(m_param.bitrate);
  return result;
}
