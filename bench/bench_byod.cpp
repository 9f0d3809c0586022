// BYOD figures.
//
//   BM_CameraDriverFrame/H   one picture of the camera path to the driver's
//                            1280x720 from a camera picture of H lines (720 or
//                            1080): scale, turn by 180 degrees, convert to RGB24
//                            (ms_per_frame)
//   BM_MicrophoneLatency     the microphone path over TCP: AAC packets of a tone
//                            sent in real time by a device socket, through the
//                            receiver, the AAC decoder, the player and the audio
//                            driver connection to the driver stand-in:
//                            latency_ms_p50/p99 from a packet's last byte sent to
//                            the arrival at the driver of the block that completes
//                            its sound
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/KelAacEncoder.h"
#include "byod/DriverSocket.h"
#include "byod/KelAudioStreamPlayer.h"
#include "byod/KelMediaAudioByodPusher.h"
#include "frame/KelLog.h"
#include "frame/KelMath.h"
#include "frame/config/KelConfigStore.h"
#include "platform/net/SocketBuilder.h"
#include "receiving/KelAudioStreamDecoder.h"
#include "tools/receiver/ReverseScreenPattern.h"
#include "tools/receiver/VirtualAudioDriver.h"

using namespace kelcast;

namespace {

using Clock = std::chrono::steady_clock;

void BM_CameraDriverFrame(benchmark::State& state) {
  FLAGS_minloglevel = 2;
  const int h = static_cast<int>(state.range(0));
  const int w = h * 16 / 9;
  std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = picture.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + w * h / 4;
  ReverseScreenPattern::Paint(0x5A5A, w, h, y, w, u, w / 2, v, w / 2);
  KelVideoDriverSocket::DriverSocket socket;  // converts whether or not a driver is there
  socket.SetData(y, w, u, w / 2, v, w / 2, w, h);
  const auto start = Clock::now();
  for (auto _ : state) socket.SetData(y, w, u, w / 2, v, w / 2, w, h);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  state.counters["ms_per_frame"] = ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CameraDriverFrame)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond);

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void BM_MicrophoneLatency(benchmark::State& state) {
  FLAGS_minloglevel = 2;
  constexpr int kPackets = 200;
  std::vector<double> latencies;
  for (auto _ : state) {
    VirtualAudioDriver driver;
    driver.Listen(0);
    KelConfigStore::Instance().Set(KelConfigKeys::kAudioDriverPort, std::to_string(driver.Port()));
    uint16_t port = 0;
    const SOCKET listener = SocketBuilder::Listen("127.0.0.1", 0, &port);

    auto player = std::make_shared<KelAudioStreamPlayer>();
    player->ConnectDriver();
    player->SetAudioSetting(44100, 2, 16);
    player->Start();
    auto decoder = std::make_shared<KelAudioStreamDecoder>(player);
    decoder->Start();
    KelMediaAudioByodPusher receiver(port, nullptr, "127.0.0.1", nullptr, decoder);
    receiver.byodMode = true;
    receiver.ConnectServer();
    const SOCKET device = SocketBuilder::AcceptWithin(listener, 3000);
    receiver.Start();

    KelAacEncoder aac;
    uint32_t inputSamples = 0, maxOutput = 0;
    if (!aac.Open(44100, 2, &inputSamples, &maxOutput) ||
        !aac.SetConfiguration(*aac.GetCurrentConfiguration())) {
      state.SkipWithError("no AAC encoder");
      break;
    }
    std::vector<int16_t> pcm(inputSamples);
    std::vector<uint8_t> frame(maxOutput);
    std::vector<Clock::time_point> sent;
    const auto period = std::chrono::microseconds(1000000LL * 1024 / 44100);
    auto next = Clock::now();
    uint64_t sample = 0;
    while (static_cast<int>(sent.size()) < kPackets) {
      std::this_thread::sleep_until(next);
      next += period;
      for (uint32_t i = 0; i < inputSamples / 2; ++i, ++sample)
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<int16_t>(16000 * std::sin(2 * KelMath::kPi * 1000.0 * sample / 44100));
      const int n = aac.Encode(pcm.data(), inputSamples, frame.data(), maxOutput);
      if (n <= 0) continue;
      std::vector<uint8_t> bytes;
      ReverseScreenPattern::AppendPacket(bytes, std::vector<uint8_t>(frame.begin(), frame.begin() + n),
                                         static_cast<uint32_t>(sent.size()));
      SocketSend(device, bytes.data(), static_cast<int>(bytes.size()), 0);
      sent.push_back(Clock::now());
    }
    driver.WaitForBytes(24 + static_cast<size_t>(kPackets - 8) * 4458, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto arrivals = driver.Arrivals();
    // Packet k's sound ends at 24 + (k + 1) x 1024 x 48000 / 44100 x 4 bytes.
    for (int k = 0; k < kPackets; ++k) {
      const size_t end = 24 + static_cast<size_t>((k + 1) * 1024.0 * 48000 / 44100) * 4;
      for (const auto& a : arrivals) {
        if (a.total < end) continue;
        latencies.push_back(std::chrono::duration<double, std::milli>(a.at - sent[k]).count());
        break;
      }
    }
    receiver.Stop();
    decoder->StopWorking();
    decoder->Stop();
    player->Stop();
    closesocket(device);
    closesocket(listener);
    driver.Shutdown();
  }
  state.counters["latency_ms_p50"] = Percentile(latencies, 0.5);
  state.counters["latency_ms_p99"] = Percentile(latencies, 0.99);
  state.counters["packets_measured"] = static_cast<double>(latencies.size());
}
BENCHMARK(BM_MicrophoneLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
