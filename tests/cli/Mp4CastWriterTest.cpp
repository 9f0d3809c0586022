// The receiver's MP4 writer with real H.264 units (libx264) and AAC-sized
// frames, read back by ffprobe: what a peer sends out of order or too early
// still makes a file players accept, and nothing decodable makes no file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/encoder/X264Encoder.h"
#include "tools/receiver/Mp4CastWriter.h"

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

class Mp4CastWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelcast-mp4-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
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
