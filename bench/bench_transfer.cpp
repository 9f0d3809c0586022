// Document transfer on loopback: the emulator offers a 256 MiB document in
// one write, the document service accepts it and its receiver reads it.
//
//   MiB_per_s       offered bytes over the time from the accepting answer's
//                   start to the host's OnDocumentReceived (the 1500 ms wait
//                   of the answer runs alongside the reading)
//   reads           reads that returned data (one per pass of 50 ms or more)
//   MiB_per_read    mean bytes per such read; the receiver's bound is 30 MiB
//                   per read, that is 600 MiB/s
//   md5_ms          (BM_Md5) the MD5 of 256 MiB in one call
#include <benchmark/benchmark.h>
#include <glog/logging.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "frame/KelLog.h"
#include "host/KelHostClient.h"
#include "host/KelHostSession.h"
#include "kelcast/message/MessageRegistry.h"
#include "transfer/MD5.h"
#include "tools/receiver/DocumentOfferer.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "transfer/KelDocumentFile.h"

using namespace kelcast;

namespace {

constexpr size_t kDocumentBytes = 256u << 20;
using Clock = std::chrono::steady_clock;

const std::string& Document() {
  static const std::string bytes = [] {
    std::string b(kDocumentBytes, '\0');
    std::mt19937_64 random(5);
    for (size_t i = 0; i + 8 <= b.size(); i += 8) {
      const uint64_t v = random();
      std::memcpy(&b[i], &v, 8);
    }
    return b;
  }();
  return bytes;
}

// Counts the receiver's data lines.
class ReadCounter : public google::LogSink {
 public:
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t length) override {
    if (std::string(message, length).find(",receive document transfer data length:") !=
        std::string::npos)
      ++reads;
  }
  std::atomic<int> reads{0};
};

class TimingHost : public KelHostClient {
 public:
  void OnDocumentOffer(std::string, int) override {
    std::lock_guard<std::mutex> lock(mutex);
    offered = true;
    done.notify_all();
  }
  bool WaitForOffer() {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, std::chrono::seconds(5), [&] { return offered; });
  }
  void OnDocumentReceived(std::string, long long size, const char*) override {
    std::lock_guard<std::mutex> lock(mutex);
    receivedBytes = size;
    receivedAt = Clock::now();
    done.notify_all();
  }
  bool Wait(int seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, std::chrono::seconds(seconds), [&] { return receivedBytes >= 0; });
  }
  std::mutex mutex;
  std::condition_variable done;
  bool offered = false;
  long long receivedBytes = -1;
  Clock::time_point receivedAt;
};

void BM_DocumentTransfer(benchmark::State& state) {
  const std::string& content = Document();
  KelLog::EnsureInitialised();
  FLAGS_minloglevel = google::GLOG_INFO;
  FLAGS_stderrthreshold = google::GLOG_WARNING;  // the counter still sees every line
  ReadCounter counter;
  google::AddLogSink(&counter);
  double seconds = 0;
  int reads = 0;
  for (auto _ : state) {
    ReceiverEmulator emulator;
    KelHostSession session;
    TimingHost host;
    if (!emulator.Listen() || !session.Connect("127.0.0.1", emulator.Port()) ||
        !emulator.WaitForConnection(5000)) {
      state.SkipWithError("no control connection");
      break;
    }
    KelDocumentFile service(&host, &session);
    session.RegisterGroupHandler(MessageGroup::kDocFile,
                                 [&](const ReceiverEmulator::Message& m) { service.TryParse(m); });
    DocumentOfferer offerer(emulator);
    DocumentOfferer::Document doc;
    doc.content = content;
    if (offerer.Offer(doc) == 0 || !host.WaitForOffer()) {
      state.SkipWithError("no offer");
      break;
    }
    counter.reads = 0;
    const auto start = Clock::now();
    service.SendFileTransferClientResponse(KelDocumentFile::kStateAccept, 101);
    if (!host.Wait(120) || host.receivedBytes != static_cast<long long>(content.size())) {
      state.SkipWithError("document not received");
      break;
    }
    const double s = std::chrono::duration<double>(host.receivedAt - start).count();
    state.SetIterationTime(s);
    seconds += s;
    reads += counter.reads.load();
    session.Disconnect();
  }
  google::RemoveLogSink(&counter);
  const double mib = static_cast<double>(content.size()) / (1 << 20) * state.iterations();
  state.counters["MiB_per_s"] = seconds > 0 ? mib / seconds : 0;
  state.counters["reads"] = state.iterations() ? static_cast<double>(reads) / state.iterations() : 0;
  state.counters["MiB_per_read"] = reads ? mib / reads : 0;
}

void BM_Md5(benchmark::State& state) {
  const std::string& content = Document();
  for (auto _ : state) {
    const auto start = Clock::now();
    MD5 md5;
    md5.update(content.data(), static_cast<unsigned>(content.size()));
    benchmark::DoNotOptimize(md5.toString());
    state.counters["md5_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(content.size()) * state.iterations());
}

}  // namespace

BENCHMARK(BM_DocumentTransfer)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5)->Iterations(3)->Unit(benchmark::kMillisecond);
