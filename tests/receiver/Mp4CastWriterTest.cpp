// The receiver's MP4 writer with real H.264 units (libx264) and AAC-sized
// frames, read back by ffprobe: what a peer sends out of order or too early
// still makes a file players accept, a stream with B-pictures keeps its own
// decode order and presentation times, and nothing decodable makes no file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <x264.h>

#include "support/TestTempDir.h"
#include "tools/receiver/Mp4CastWriter.h"
#include "video/X264Encoder.h"

using namespace kelcast;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Annex B units of `count` pictures, the first an IDR with its parameter sets.
std::vector<std::vector<uint8_t>> EncodeUnits(int count) {
  X264Encoder encoder;
  S_IKelH264EncoderParam param;
  param.width = kWidth;
  param.height = kHeight;
  param.bitrate = 200;
  EXPECT_EQ(encoder.SetParam(param), IKELH264ENC_RET_SUCCESS);
  EXPECT_EQ(encoder.Open(), IKELH264ENC_RET_SUCCESS);
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2);
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < count; ++i) {
    for (size_t p = 0; p < picture.size(); ++p) picture[p] = static_cast<uint8_t>(p * 7 + i * 13);
    unsigned char* planes[3] = {picture.data(), picture.data() + kWidth * kHeight,
                                picture.data() + kWidth * kHeight * 5 / 4};
    unsigned char* units[X264Encoder::kMaxUnits] = {};
    unsigned int sizes[X264Encoder::kMaxUnits] = {};
    EXPECT_EQ(encoder.RequestEncodedFrame(planes, units, sizes, i == 0), IKELH264ENC_RET_SUCCESS);
    std::vector<uint8_t> unit;
    for (int u = 0; u < X264Encoder::kMaxUnits && units[u]; ++u) {
      unit.insert(unit.end(), units[u], units[u] + sizes[u]);
      std::free(units[u]);
    }
    out.push_back(unit);
  }
  return out;
}

// A stream with B-pictures as a device sends it: units in decode order, each
// stamped with its presentation time in milliseconds (pictures 40 ms apart
// from `firstMs`).
struct StampedUnit {
  uint32_t stampMs;
  bool key;
  std::vector<uint8_t> bytes;
};
std::vector<StampedUnit> EncodeWithBPictures(int count, uint32_t firstMs) {
  x264_param_t p;
  EXPECT_EQ(x264_param_default_preset(&p, "medium", nullptr), 0);
  p.i_width = kWidth;
  p.i_height = kHeight;
  p.i_csp = X264_CSP_I420;
  p.i_threads = 1;
  p.i_fps_num = 25;
  p.i_fps_den = 1;
  p.i_bframe = 3;
  p.i_bframe_pyramid = X264_B_PYRAMID_NORMAL;  // a reorder depth of 2
  p.i_bframe_adaptive = X264_B_ADAPT_NONE;     // B-pictures whatever the content
  p.i_keyint_max = 12;
  p.b_annexb = 1;
  p.b_repeat_headers = 1;
  x264_t* encoder = x264_encoder_open(&p);
  EXPECT_NE(encoder, nullptr);
  std::vector<StampedUnit> out;
  if (!encoder) return out;
  x264_picture_t in;
  x264_picture_t coded;
  EXPECT_EQ(x264_picture_alloc(&in, X264_CSP_I420, kWidth, kHeight), 0);
  auto take = [&](int bytes, x264_nal_t* nals) {
    if (bytes <= 0) return;
    // The payloads of one call are contiguous.
    out.push_back(StampedUnit{firstMs + static_cast<uint32_t>(coded.i_pts) * 40,
                              coded.b_keyframe != 0,
                              std::vector<uint8_t>(nals[0].p_payload, nals[0].p_payload + bytes)});
  };
  for (int i = 0; i < count; ++i) {
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane == 0 ? kWidth : kWidth / 2;
      const int h = plane == 0 ? kHeight : kHeight / 2;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          in.img.plane[plane][y * in.img.i_stride[plane] + x] =
              static_cast<uint8_t>(x * 3 + y * 5 + i * 9 + plane * 40);
    }
    in.i_pts = i;
    x264_nal_t* nals = nullptr;
    int n = 0;
    const int bytes = x264_encoder_encode(encoder, &nals, &n, &in, &coded);
    take(bytes, nals);
  }
  while (x264_encoder_delayed_frames(encoder) > 0) {
    x264_nal_t* nals = nullptr;
    int n = 0;
    const int bytes = x264_encoder_encode(encoder, &nals, &n, nullptr, &coded);
    take(bytes, nals);
  }
  x264_picture_clean(&in);
  x264_encoder_close(encoder);
  return out;
}


std::string Probe(const std::string& path, const std::string& entries) {
  const std::string command = std::string(FFPROBE_BINARY) +
                              " -v error -count_frames -select_streams v -show_entries " +
                              entries + " -of csv=p=0 '" + path + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

// ffprobe's csv rows as numbers ("N/A" and other text as -1).
std::vector<std::vector<long>> ProbeRows(const std::string& path, const std::string& entries) {
  std::vector<std::vector<long>> rows;
  const std::string text = Probe(path, entries);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::vector<long> row;
    for (size_t field = at; field < end;) {
      size_t comma = text.find(',', field);
      if (comma == std::string::npos || comma > end) comma = end;
      char* stop = nullptr;
      const long value = std::strtol(text.c_str() + field, &stop, 10);
      row.push_back(stop == text.c_str() + field ? -1 : value);
      field = comma + 1;
    }
    if (!row.empty()) rows.push_back(row);
    at = end + 1;
  }
  return rows;
}

class Mp4CastWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestTempDir::Make("kelcast-mp4");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { TestTempDir::Remove(dir_); }
  std::string dir_;
};

TEST_F(Mp4CastWriterTest, EarlyUnitsAndStampsOutOfOrderStillGiveAPlayableFile) {
  const auto units = EncodeUnits(10);
  const std::string path = dir_ + "/cast.mp4";
  Mp4CastWriter writer(path);
  const uint8_t audio[6] = {0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c};
  writer.AddAudioFrame(5, audio, sizeof audio);  // before any video: kept for the header
  // A unit before the first key frame cannot be decoded: dropped.
  writer.AddVideoUnit(0, units[1].data(), static_cast<uint32_t>(units[1].size()), false);
  // Stamps repeat and go back; the file still needs rising ones.
  const uint32_t stamps[10] = {10, 50, 50, 40, 90, 130, 170, 210, 250, 290};
  for (int i = 0; i < 10; ++i) {
    writer.AddVideoUnit(stamps[i], units[i].data(), static_cast<uint32_t>(units[i].size()), i == 0);
    if (i == 0) writer.SetVideoSize(kWidth, kHeight);  // the first picture decoded
  }
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(writer.VideoPackets(), 10u);
  EXPECT_EQ(writer.AudioPackets(), 1u);

  EXPECT_EQ(Probe(path, "stream=codec_name,width,height,nb_read_frames"), "h264,64,48,10\n");
  // Presentation times strictly rise.
  const std::string times = Probe(path, "packet=pts");
  std::vector<long> pts;
  for (size_t at = 0; at < times.size();) {
    size_t end = times.find('\n', at);
    if (end == std::string::npos) end = times.size();
    if (end > at) pts.push_back(std::strtol(times.c_str() + at, nullptr, 10));
    at = end + 1;
  }
  ASSERT_EQ(pts.size(), 10u);
  for (size_t i = 1; i < pts.size(); ++i) EXPECT_GT(pts[i], pts[i - 1]) << i;
}

TEST_F(Mp4CastWriterTest, BPicturesKeepTheirDecodeOrderAndPresentationTimes) {
  constexpr int kPictures = 30;
  const auto units = EncodeWithBPictures(kPictures, 1000);
  ASSERT_EQ(units.size(), static_cast<size_t>(kPictures));
  // The stream really reorders: some unit is shown before one decoded earlier.
  bool reordered = false;
  for (size_t i = 1; i < units.size(); ++i) reordered |= units[i].stampMs < units[i - 1].stampMs;
  ASSERT_TRUE(reordered);

  const std::string path = dir_ + "/bframes.mp4";
  Mp4CastWriter writer(path, /*withAudio=*/false);
  for (size_t i = 0; i < units.size(); ++i) {
    writer.AddVideoUnit(units[i].stampMs, units[i].bytes.data(),
                        static_cast<uint32_t>(units[i].bytes.size()), units[i].key);
    if (i == 0) writer.SetVideoSize(kWidth, kHeight);
  }
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(writer.ReorderDepth(), 2);

  // Packets in decode order: decode times strictly rise, none after its
  // presentation, and the presentation times are the stamps as sent.
  const std::string timeBase = Probe(path, "stream=time_base");  // "1/N"
  const long ticksPerSecond = std::strtol(timeBase.c_str() + timeBase.find('/') + 1, nullptr, 10);
  ASSERT_GT(ticksPerSecond, 0) << timeBase;
  auto ms = [&](long ticks) { return ticks * 1000 / ticksPerSecond; };
  const auto packets = ProbeRows(path, "packet=pts,dts");
  ASSERT_EQ(packets.size(), units.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].size(), 2u) << i;
    EXPECT_LE(packets[i][1], packets[i][0]) << "decoded after it is shown: " << i;
    if (i > 0) {
      EXPECT_GT(packets[i][1], packets[i - 1][1]) << "decode time not rising: " << i;
    }
    EXPECT_EQ(ms(packets[i][0] - packets[0][0]),
              static_cast<long>(units[i].stampMs) - static_cast<long>(units[0].stampMs))
        << i;
  }
  // Every picture decodes, and they come out in presentation order, 40 ms apart.
  const auto frames = ProbeRows(path, "frame=pts");
  ASSERT_EQ(frames.size(), units.size());
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(ms(frames[i][0] - frames[i - 1][0]), 40) << i;
  // And FFmpeg reads the file without complaint.
  const std::string check = std::string(FFPROBE_BINARY) + " -v error -show_packets '" + path +
                            "' 2>&1 >/dev/null";
  std::FILE* pipe = popen(check.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string complaints;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) complaints += buffer;
  pclose(pipe);
  EXPECT_EQ(complaints, "");
}

TEST_F(Mp4CastWriterTest, NothingDecodableMakesNoFile) {
  const auto units = EncodeUnits(3);
  const std::string path = dir_ + "/none.mp4";
  {
    Mp4CastWriter writer(path);
    const uint8_t audio[6] = {};
    writer.AddAudioFrame(0, audio, sizeof audio);
    // Units without parameter sets, and no decoded picture.
    writer.AddVideoUnit(0, units[1].data(), static_cast<uint32_t>(units[1].size()), false);
    writer.AddVideoUnit(40, units[2].data(), static_cast<uint32_t>(units[2].size()), false);
    writer.SetVideoSize(kWidth, kHeight);
    EXPECT_FALSE(writer.Finish());
    EXPECT_FALSE(writer.Finish());  // once finished, stays so
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
