// The reverse remote control sending mouse events as datagrams to the
// receiver emulator's remote-control port on 127.0.0.1.
//
//   BM_MouseEventSend    events per second one host thread sends (mapping,
//                        serialising and sendto), as items_per_second
//   BM_MouseEventLatency from the host's call to the datagram's arrival at the
//                        receiver, one event at a time:
//                        latency_us_p50, latency_us_p99
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "frame/MediaClock.h"
#include "host/KelHostClient.h"
#include "host/KelHostSession.h"
#include "reverse/KelReverseRemoteControl.h"
#include "tools/receiver/ReceiverEmulator.h"

using namespace kelcast;

namespace {

constexpr int kWaitMs = 5000;

// Takes the samples by value, so sorting leaves the caller's vector in its order. The rank is
// rounded to the nearest index: with 2000 samples and p = 0.99, 0.99 * 1999 + 0.5 = 1979.51 picks
// v[1979].
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t at = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[at];
}


// A remote control whose port the emulator has granted.
struct Rig {
  ReceiverEmulator emulator;
  KelHostSession session;
  KelHostClient client;
  std::unique_ptr<KelReverseRemoteControl> control;

  bool Open() {
    if (!emulator.OpenRemoteControlPort() || !emulator.Listen() ||
        !session.Connect("127.0.0.1", emulator.Port()) || !emulator.WaitForConnection(kWaitMs)) {
      return false;
    }
    control = std::make_unique<KelReverseRemoteControl>(&client, &session);
    // The handler captures this Rig and dereferences control, so control has to exist before the
    // registration and the Rig must stay where it is.
    session.RegisterGroupHandler(3, [this](const std::shared_ptr<SDK_Message::MessageHeader>& m) {
      control->TryParse(m);
    });
    control->SetYuvRect(1920, 1080, 0, 0);
    control->StartReverRemoteControl();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Polls every millisecond for at most kWaitMs. Open() then succeeds only on exactly one such
    // call: a timeout leaves 0, and a repeated call fails too.
    while (client.Calls(19) == 0 && std::chrono::steady_clock::now() < deadline) {
      Thread::Sleep(1);
    }
    return client.Calls(19) == 1;
  }
  // Disconnects first because the group handler still uses control; left to member order, control
  // would be destroyed while the session was still connected. This also runs after a failed
  // Open(), when control may be null.
  ~Rig() {
    session.Disconnect();
    control.reset();
  }
};

void BM_MouseEventSend(benchmark::State& state) {
  Rig rig;
  if (!rig.Open()) {
    state.SkipWithError("no control port");
    return;
  }
  float x = 0;
  int64_t failed = 0;
  for (auto _ : state) {
    // Runs 1, 2, ... 1900, 0, 1, so consecutive events differ in position and stay inside the 1920
    // wide rectangle set in Open().
    x = x < 1900 ? x + 1 : 0;
    if (!rig.control->ReverseRemoteControl(x, 540, 1)) ++failed;
  }
  // Counts every attempt, failed ones included, so read the rate together with failed_sends.
  state.SetItemsProcessed(state.iterations());
  state.counters["failed_sends"] = static_cast<double>(failed);
}
BENCHMARK(BM_MouseEventSend)->UseRealTime();

void BM_MouseEventLatency(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  Rig rig;
  if (!rig.Open()) {
    state.SkipWithError("no control port");
    return;
  }
  RemoteControlReceiver& receiver = *rig.emulator.RemoteControl();
  std::vector<double> latencies;
  for (auto _ : state) {
    latencies.clear();
    for (int i = 0; i < events; ++i) {
      // Read before the send; read afterwards, it could already include this event, and the wait
      // would then expect one more.
      const size_t before = receiver.Count();
      const int64_t sentUs = MediaClock::NowUs();
      if (!rig.control->ReverseRemoteControl(static_cast<float>(i % 1900), 540, 1) ||
          !receiver.WaitForCount(before + 1, kWaitMs)) {
        state.SkipWithError("a mouse event did not arrive");
        return;
      }
      // With one event in flight at a time, the newest datagram is the one just sent.
      latencies.push_back(static_cast<double>(receiver.Datagrams().back().arrivalUs - sentUs));
    }
  }
  state.counters["latency_us_p50"] = Percentile(latencies, 0.5);
  state.counters["latency_us_p99"] = Percentile(latencies, 0.99);
}
BENCHMARK(BM_MouseEventLatency)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
