// The kelcast verbs as a user runs them, each in a process of its own: the
// demo's JSON summary, the MP4 it writes read back by ffprobe, `kelcast cast`
// against a `kelcast receiver` in a second process, and bad command lines.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/ByteOrder.h"
#include "frame/MediaClock.h"
#include "platform/net/SocketBuilder.h"
#include "tests/cli/CliTestSupport.h"
#include "tools/cli/CastSummary.h"
#include "tools/receiver/AudioStreamReceiver.h"
#include "video/X264Encoder.h"

using namespace kelcast;

namespace {

using cli_test::Child;
using cli_test::NumberAfter;
using cli_test::NumberBefore;

class KelcastCommandTest : public cli_test::TempDirTest {};

TEST_F(KelcastCommandTest, DemoJsonIsTheWholeOutputAndItsMp4PlaysBack) {
  const std::string mp4 = dir_ + "/cast.mp4";
  Child demo({KELCAST_BINARY, "demo", "--seconds", "2", "--json", "--output", mp4});
  ASSERT_TRUE(demo.Started());
  ASSERT_EQ(demo.Wait(60000), 0) << demo.Output();

  // One JSON object and nothing else on standard output.
  const nlohmann::json summary = nlohmann::json::parse(demo.Output());
  ASSERT_TRUE(summary.is_object());
  for (const char* key : {"frames_captured", "frames_decoded", "fps", "video_kbps", "audio_kbps",
                          "latency_ms_p50", "latency_ms_p95", "first_frame_ms", "audio_seconds",
                          "video_seconds", "cpu_cores", "mp4", "png"})
    EXPECT_TRUE(summary.contains(key)) << key;
  EXPECT_GT(summary["frames_decoded"].get<int>(), 0);
  EXPECT_LE(summary["frames_decoded"].get<int>(), summary["frames_captured"].get<int>());
  EXPECT_GT(summary["fps"].get<double>(), 0);
  EXPECT_GT(summary["audio_seconds"].get<double>(), 0);
  EXPECT_LE(summary["latency_ms_p50"].get<double>(), summary["latency_ms_p95"].get<double>());
  EXPECT_GE(summary["first_frame_ms"].get<double>(), 0);
  // Every stage of the chain and the receiver's decode, p50 at most p95.
  for (const char* stage : {"grab", "transcode", "encode", "send", "wire_to_decoded"}) {
    ASSERT_TRUE(summary["stage_ms"].contains(stage)) << stage;
    const auto& s = summary["stage_ms"][stage];
    EXPECT_GE(s["p50"].get<double>(), 0) << stage;
    EXPECT_LE(s["p50"].get<double>(), s["p95"].get<double>()) << stage;
  }
  EXPECT_TRUE(summary["av_offset_ms"].is_number());
  EXPECT_TRUE(summary["av_drift_ms_per_min"].is_number());
  EXPECT_EQ(summary["mp4"], mp4);
  EXPECT_EQ(summary["png"], dir_ + "/cast.png");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + "/cast.png"));

#ifdef FFPROBE_BINARY  // see cmake/KelWindows.cmake
  Child probe({FFPROBE_BINARY, "-v", "error", "-show_entries",
               "stream=codec_type,codec_name,duration:format=duration", "-of", "json", mp4});
  ASSERT_TRUE(probe.Started());
  ASSERT_EQ(probe.Wait(30000), 0);
  const nlohmann::json info = nlohmann::json::parse(probe.Output());
  int h264 = 0, aac = 0;
  double videoSeconds = 0, audioSeconds = 0;
  for (const auto& stream : info["streams"]) {
    const double seconds =
        stream.contains("duration") ? std::stod(stream["duration"].get<std::string>()) : 0;
    if (stream["codec_type"] == "video" && stream["codec_name"] == "h264") {
      ++h264;
      videoSeconds = seconds;
    }
    if (stream["codec_type"] == "audio" && stream["codec_name"] == "aac") {
      ++aac;
      audioSeconds = seconds;
    }
  }
  EXPECT_EQ(h264, 1);
  EXPECT_EQ(aac, 1);
  ASSERT_EQ(info["streams"].size(), 2u);
  const double duration = std::stod(info["format"]["duration"].get<std::string>());
  const double cast = summary["cast_seconds"].get<double>();
  // Each stream lasts as long as what the receiver got of it. On a loaded
  // machine pictures come late or are dropped at either end and the capturing
  // thread loses audio to the device's overruns, so the wall-clock cast only
  // bounds them above.
  EXPECT_LE(duration, cast * 1.10) << "MP4 " << duration << " s, cast " << cast << " s";
  EXPECT_NEAR(audioSeconds, summary["audio_seconds"].get<double>(), cast * 0.10);
  EXPECT_NEAR(videoSeconds, summary["video_seconds"].get<double>(), cast * 0.10);
#endif
}

TEST_F(KelcastCommandTest, CastReachesAReceiverInAnotherProcess) {
  const std::string mp4 = dir_ + "/received.mp4";
  Child receiver({KELCAST_BINARY, "receiver", "--mp4", mp4, "--seconds", "60"});
  ASSERT_TRUE(receiver.Started());
  ASSERT_TRUE(receiver.ReadUntil("listening on 127.0.0.1:", 10000)) << receiver.Output();
  const long port = NumberAfter(receiver.Output(), "listening on 127.0.0.1:");
  ASSERT_GT(port, 0);

  Child cast({KELCAST_BINARY, "cast", "--receiver", "127.0.0.1:" + std::to_string(port),
              "--seconds", "2", "--json", "--platform", "sim"});
  ASSERT_TRUE(cast.Started());
  ASSERT_EQ(cast.Wait(60000), 0) << cast.Output();
  const nlohmann::json sent = nlohmann::json::parse(cast.Output());
  EXPECT_GT(sent["frames_pushed"].get<int>(), 0);
  EXPECT_GT(sent["video_kbps_sent"].get<double>(), 0);
  EXPECT_GT(sent["audio_kbps_sent"].get<double>(), 0);
  EXPECT_FALSE(sent.contains("frames_decoded"));  // the receiver is not ours to read
  for (const char* stage : {"grab", "transcode", "encode", "send"})
    EXPECT_TRUE(sent["stage_ms"].contains(stage)) << stage;
  EXPECT_FALSE(sent["stage_ms"].contains("wire_to_decoded"));
  EXPECT_FALSE(sent.contains("av_offset_ms"));

  receiver.Signal(SIGINT);
  ASSERT_EQ(receiver.Wait(30000), 0) << receiver.Output();
  const std::string out = receiver.Output();
  EXPECT_GT(NumberBefore(out, " pictures decoded"), 0) << out;
  EXPECT_NE(out.find("received SDK_AVStream::DisplayModeMessage(6,2)"), std::string::npos);
  EXPECT_NE(out.find("MP4 (H.264 + AAC): " + mp4), std::string::npos);
}

// `kelcast send` against `kelcast receiver`: the upload goes over the
// receiver's own HTTP target and arrives intact, and the file the receiver
// offers comes down into --downloads, with nothing left waiting.
TEST_F(KelcastCommandTest, SendExchangesFilesWithAReceiverInAnotherProcess) {
  const std::string uploads = dir_ + "/uploads";
  const std::string downloads = dir_ + "/downloads";
  ASSERT_TRUE(std::filesystem::create_directory(uploads));
  ASSERT_TRUE(std::filesystem::create_directory(downloads));
  const std::string offered = dir_ + "/offered notes.txt";
  std::string content;
  for (int i = 0; i < 70000; ++i) content += static_cast<char>('a' + i * 7 % 26);
  std::string sentBytes;
  for (int i = 0; i < 300000; ++i) sentBytes += static_cast<char>(i * 31 % 251);
  const std::string sent = dir_ + "/upload me.bin";
  for (const auto& file : {std::make_pair(offered, content), std::make_pair(sent, sentBytes)}) {
    std::FILE* f = std::fopen(file.first.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.second.data(), 1, file.second.size(), f), file.second.size());
    std::fclose(f);
  }
  Child receiver({KELCAST_BINARY, "receiver", "--seconds", "60", "--uploads", uploads,
                  "--offer-file", offered});
  ASSERT_TRUE(receiver.Started());
  ASSERT_TRUE(receiver.ReadUntil("listening on 127.0.0.1:", 10000)) << receiver.Output();
  const long port = NumberAfter(receiver.Output(), "listening on 127.0.0.1:");
  ASSERT_GT(port, 0);

  const auto started = std::chrono::steady_clock::now();
  Child send({KELCAST_BINARY, "send", sent, "--receiver", "127.0.0.1:" + std::to_string(port),
              "--downloads", downloads, "--json"});
  ASSERT_TRUE(send.Started());
  ASSERT_EQ(send.Wait(60000), 0) << send.Output();
  // Well inside the 30 s an unanswered request would wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  std::vector<nlohmann::json> results;
  for (size_t at = 0; at < send.Output().size();) {
    const size_t end = send.Output().find('\n', at);
    results.push_back(nlohmann::json::parse(send.Output().substr(at, end - at)));
    at = end == std::string::npos ? send.Output().size() : end + 1;
  }
  ASSERT_EQ(results.size(), 2u) << send.Output();
  for (const auto& r : results) EXPECT_EQ(r["result"], "done") << r.dump();

  auto read = [](const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[65536];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
      std::fclose(f);
    }
    return bytes;
  };
  EXPECT_TRUE(read(uploads + "/upload me.bin") == sentBytes);
  EXPECT_TRUE(read(downloads + "/offered notes.txt") == content);
  receiver.Signal(SIGINT);
  ASSERT_EQ(receiver.Wait(30000), 0);
  EXPECT_NE(receiver.Output().find("upload upload me.bin: 300000 bytes"), std::string::npos)
      << receiver.Output();
}

// Every verb's bad command lines: the word at fault named on standard error,
// nothing on standard output, exit code 2 for a bad command line and 1 for
// a receiver that cannot be found.
TEST_F(KelcastCommandTest, BadCommandLinesNameTheWordAndExitWithTheirCode) {
  const std::string file = dir_ + "/file.txt";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{}, 2, "a verb is needed: demo, receiver, cast, view, send, byod"},
      {{"play"}, 2, "unknown verb \"play\""},
      {{"demo", "--seconds", "0"}, 2, "--seconds"},
      {{"demo", "--source", "1920by1080"}, 2, "expected WIDTHxHEIGHT"},
      {{"demo", "--fps", "500"}, 2, "--fps"},
      {{"demo", "--receiver", "1280x720"}, 2, "unknown option --receiver"},  // now --display
      {{"cast"}, 2, "--receiver is required"},
      {{"cast", "--bogus", "--receiver", "127.0.0.1:9"}, 2, "unknown option --bogus"},
      {{"cast", "--receiver", "localhost"}, 2, "expected HOST:PORT"},
      {{"cast", "--receiver", "127.0.0.1:70000"}, 2, "port 70000 is out of range (1 to 65535)"},
      {{"cast", "--receiver", "127.0.0.1:99999999999999999999"}, 2, "is out of range"},
      {{"cast", "--receiver", "127.0.0.1:9", "--platform", "gdi"}, 2, "--platform"},
      {{"cast", "--receiver", "127.0.0.1:9", "--documents", dir_ + "/none"}, 2, "--documents"},
      {{"cast", "--receiver", "no-such-host.invalid:7100", "--platform", "sim"}, 1,
       "cannot resolve \"no-such-host.invalid\""},
      {{"view", "--receiver", "127.0.0.1:0"}, 2, "port 0 is out of range"},
      {{"view", "--receiver", "127.0.0.1:9", "--frames", "-1"}, 2, "--frames"},
      {{"send", "--receiver", "127.0.0.1:9"}, 2, "FILE is required"},
      {{"send", file, "--receiver", "127.0.0.1:x"}, 2, "the port \"x\" is not a number"},
      {{"send", file, "--receiver", "no-such-host.invalid:7100"}, 1, "cannot resolve"},
      {{"byod", "--receiver", "127.0.0.1:9", "--webcam", "x"}, 2, "unknown option --webcam"},
      {{"byod", "--receiver", "no-such-host.invalid:7100", "--list"}, 1, "cannot resolve"},
      {{"receiver", "--port", "-1"}, 2, "port -1 is out of range"},
      {{"receiver", "--port", "70000"}, 2, "port 70000 is out of range"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {KELCAST_BINARY};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    Child child(args, {}, /*captureErrors=*/true);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(20000), c.code);
    EXPECT_EQ(child.Output(), "");  // the complaint goes to standard error
    EXPECT_NE(child.Errors().find(c.says), std::string::npos) << child.Errors();
    EXPECT_EQ(child.Errors().find("Could not convert"), std::string::npos) << child.Errors();
  }
}

// The help of the tool and of each verb reads as one: every verb listed, the
// same words for the receiver's address, the recording and the summary, and
// the old spellings hidden (they still work: the demo and cast tests use them).
TEST_F(KelcastCommandTest, HelpReadsAsOneTool) {
  Child top({KELCAST_BINARY, "--help"});
  ASSERT_EQ(top.Wait(10000), 0);
  for (const char* verb : {"demo", "receiver", "cast", "view", "send", "byod"})
    EXPECT_NE(top.Output().find(std::string("\n  ") + verb + " "), std::string::npos) << verb;
  EXPECT_NE(top.Output().find("-v,--verbose"), std::string::npos);

  struct Verb {
    std::string name;
    bool receiver;  // takes --receiver HOST:PORT
    bool record;    // takes --record FILE.mp4
    bool json;
    std::vector<std::string> hidden;
  };
  const std::vector<Verb> verbs = {
      {"demo", false, true, true, {"--output", "--receiver"}},
      {"receiver", false, true, false, {"--mp4"}},
      {"cast", true, false, true, {}},
      {"view", true, true, true, {}},
      {"send", true, false, true, {}},
      {"byod", true, true, true, {}},
  };
  for (const auto& v : verbs) {
    SCOPED_TRACE(v.name);
    Child help({KELCAST_BINARY, v.name, "--help"});
    ASSERT_EQ(help.Wait(10000), 0);
    const std::string& out = help.Output();
    EXPECT_NE(out.find("Usage: kelcast " + v.name), std::string::npos) << out;
    // Options are listed as "\n  --name TYPE"; the footer names some too.
    EXPECT_EQ(out.find("\n  --receiver HOST:PORT") != std::string::npos, v.receiver) << out;
    if (v.receiver) {
      EXPECT_NE(out.find("a host name or an IPv4 address, and its port"), std::string::npos);
    }
    EXPECT_EQ(out.find("\n  --record FILE.mp4") != std::string::npos, v.record) << out;
    EXPECT_EQ(out.find("\n  --json") != std::string::npos, v.json) << out;
    EXPECT_NE(out.find("Exit codes: 0 done, 1 failed, 2 bad command line."), std::string::npos);
    for (const auto& old : v.hidden) EXPECT_EQ(out.find("\n  " + old), std::string::npos) << old;
  }
}

TEST_F(KelcastCommandTest, DemoFailsWhenItsFilesCannotBeWritten) {
  Child demo({KELCAST_BINARY, "demo", "--seconds", "1", "--json", "--output",
              dir_ + "/missing/cast.mp4"});
  ASSERT_TRUE(demo.Started());
  EXPECT_EQ(demo.Wait(60000), 1);
  const nlohmann::json summary = nlohmann::json::parse(demo.Output());
  EXPECT_GT(summary["frames_decoded"].get<int>(), 0);
  EXPECT_TRUE(summary["mp4"].is_null());
}

TEST_F(KelcastCommandTest, CastToNobodyFailsClearly) {
  // A port nothing listens on: bound, then closed.
  Child cast({KELCAST_BINARY, "cast", "--receiver", "127.0.0.1:1", "--seconds", "1", "--platform",
              "sim"});
  ASSERT_TRUE(cast.Started());
  EXPECT_EQ(cast.Wait(30000), 1);
}

TEST(CastSummaryTest, PercentilesByNearestRank) {
  EXPECT_EQ(CastSummary::Percentile({}, 50), 0);
  EXPECT_EQ(CastSummary::Percentile({7}, 95), 7);
  std::vector<double> values;
  for (int i = 100; i >= 1; --i) values.push_back(i);
  EXPECT_EQ(CastSummary::Percentile(values, 50), 50);
  EXPECT_EQ(CastSummary::Percentile(values, 95), 95);
  EXPECT_EQ(CastSummary::Percentile(values, 100), 100);
  EXPECT_EQ(CastSummary::Percentile(values, 0), 1);
}

// Audio plays one sample after the other from its first arrival; video is
// presented when decoded. Stamps here run 1 ms a minute slow against the
// samples; audio plays about 110 ms after capture, video 11 ms.
TEST(CastSummaryTest, AvOffsetAndDriftFromWhatArrived) {
  constexpr int64_t base = 1000000;
  constexpr int kSamples = 1024;
  const double frameMs = 1000.0 * kSamples / AudioStreamReceiver::kSampleRate;
  std::vector<AudioStreamReceiver::Frame> audio;
  for (int i = 0; i < 6000; ++i) {  // about 140 s
    const double t = i * frameMs;   // capture time of the frame's content
    AudioStreamReceiver::Frame f;
    f.timeStamp = static_cast<uint32_t>(t - t / 60000.0 + 0.5);
    // Arrives in bursts of four, 10 to 40 ms after capture: playout smooths that.
    f.arrivalUs = static_cast<int64_t>((base + (i / 4 * 4 + 3) * frameMs + 40) * 1000);
    f.decodedSamples = kSamples * AudioStreamReceiver::kChannels;
    audio.push_back(f);
  }
  std::vector<double> offsets, at;
  for (int i = 0; i < 5600; ++i) {  // 40 fps, decoded 10 to 12 ms after capture
    const double t = i * 25.0;
    offsets.push_back(10 + (i % 3));
    at.push_back(static_cast<double>(base) + t + offsets.back());
  }
  const CastSummary::AvSync sync = CastSummary::AvSyncOf(audio, base, offsets, at);
  ASSERT_TRUE(sync.known);
  // First audio frame: played at its arrival, 3 frames + 40 ms after capture.
  EXPECT_NEAR(sync.offsetMs, 3 * frameMs + 40 - 11, 2.0);
  EXPECT_NEAR(sync.driftMsPerMin, 1.0, 0.1);

  EXPECT_FALSE(CastSummary::AvSyncOf({}, base, offsets, at).known);
  EXPECT_FALSE(CastSummary::AvSyncOf(audio, base, {}, {}).known);
}

// A cast longer than the receiver keeps records of: the summary's span and
// first-picture time come from the running totals, not the kept records.
TEST(CastSummaryTest, LongCastOutlivingTheRecordsStillHasItsFigures) {
  constexpr int kPictures = 12;
  VideoStreamReceiver video(/*longHeader=*/false);
  video.SetHistoryLimit(3);
  ASSERT_TRUE(video.Listen(0));
  AudioStreamReceiver audio;
  const int64_t startMs = MediaClock::NowMs();

  X264Encoder encoder;
  S_IKelH264EncoderParam param;
  param.width = 64;
  param.height = 48;
  param.bitrate = 200;
  ASSERT_EQ(encoder.SetParam(param), IKELH264ENC_RET_SUCCESS);
  ASSERT_EQ(encoder.Open(), IKELH264ENC_RET_SUCCESS);
  SOCKET s = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", video.Port()), 5000);
  ASSERT_NE(s, INVALID_SOCKET);
  std::vector<uint8_t> picture(64 * 48 * 3 / 2, 128);
  for (int i = 0; i < kPictures; ++i) {
    picture[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 20);
    unsigned char* planes[3] = {picture.data(), picture.data() + 64 * 48,
                                picture.data() + 64 * 48 * 5 / 4};
    unsigned char* units[X264Encoder::kMaxUnits] = {};
    unsigned int sizes[X264Encoder::kMaxUnits] = {};
    ASSERT_EQ(encoder.RequestEncodedFrame(planes, units, sizes, i == 0), IKELH264ENC_RET_SUCCESS);
    std::vector<uint8_t> payload;
    for (int u = 0; u < X264Encoder::kMaxUnits && units[u]; ++u) {
      payload.insert(payload.end(), units[u], units[u] + sizes[u]);
      std::free(units[u]);
    }
    // The short header: length, then the capture stamp (1 s, then 25 ms apart).
    uint8_t header[8];
    ByteOrder::PutBigEndian32(header, static_cast<uint32_t>(payload.size()));
    ByteOrder::PutBigEndian32(header + 4, static_cast<uint32_t>(1000 + i * 25));
    ASSERT_EQ(SocketSend(s, header, 8, 0), 8);
    ASSERT_EQ(SocketSend(s, payload.data(), static_cast<int>(payload.size()), 0),
              static_cast<int>(payload.size()));
  }
  closesocket(s);  // the end of the stream flushes the decoder
  ASSERT_TRUE(video.WaitForFrames(kPictures, 10000));
  ASSERT_LT(video.Frames().size(), static_cast<size_t>(kPictures));

  CastSummary summary;
  summary.castSeconds = 1;
  summary.TakeReceiver(video, audio, 0, startMs);
  video.Shutdown();
  EXPECT_EQ(summary.framesDecoded, static_cast<uint64_t>(kPictures));
  EXPECT_DOUBLE_EQ(summary.videoSeconds, (kPictures - 1) * 0.025);
  EXPECT_GE(summary.firstFrameMs, 0);
  EXPECT_FALSE(summary.Json()["first_frame_ms"].is_null());
}

}  // namespace

