// The HTTP file exchange against a real nginx on 127.0.0.1 (started here).
//
//   BM_Upload/512/0  a 512 MiB file PUT by the executor, stored by nginx's dav module
//   BM_Upload/512/1  the same PUT to a location that reads and drops the body (200)
//     upload_GBps    bytes sent per second of wall time, in 1e9 bytes
//     cpu_percent    CPU of this process (all threads) per wall second
//   BM_DownloadRate  an 8 MiB file fetched under the 1 MiB/s cap
//     rate_ratio     bytes per second received / 1048576
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "frame/config/KelConfigStore.h"
#include "host/KelHostClient.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkFileTransport.h"
#include "transfer/CurlFileUploadExecutor.h"
#include "transfer/HttpTestServer.h"

using namespace kelcast;

namespace {

// The session slots the executor uses; nothing goes on a wire.
class QuietSession : public KelMediaPlaySession {
 public:
  bool IsConnected() const override { return true; }
  TcpConnection* GetTcpConnection() override { return nullptr; }
  std::string GetReceiverName() const override { return "bench"; }
  // Reports success though the message is dropped, as the upload and download calls below do. No
  // reply ever comes back through the session, so each benchmark hands the peer's answer to the
  // executor itself with TryParse.
  bool SendMessage(const std::shared_ptr<SDK_Message::MessageHeader>&) override { return true; }
  std::string GetPcIdentifier() const override { return "bench-pc"; }
  void Close() override {}
  int GetTouchProtocolVersion() const override { return 1; }
  bool GetReceiverAddress(KelAddress*) const override { return false; }
  unsigned GetSentCount() const override { return 0; }
  unsigned GetReceivedCount() const override { return 0; }
  bool SendUploadRequest(const std::vector<SDK_FileTransport::FileAttr>&) override { return true; }
  bool EndUpload() override { return true; }
  bool AnswerDownloadOffer(int) override { return true; }
  bool EndDownload() override { return true; }
};

// Waits for one host callback by slot.
class Waiter {
 public:
  // The observer captures this, so the Waiter has to be alive whenever the host calls back. The
  // slot indexes calls_ directly and must lie within 0 to kSlots - 1.
  explicit Waiter(KelHostClient& host) {
    host.SetObserver([this](int slot, const std::string&) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++calls_[slot];
      changed_.notify_all();
    });
  }
  // Counts callbacks since construction, not since this call, so one that fired before the wait
  // began is not missed. Returns false if fewer than count have arrived when the time is up.
  bool WaitFor(int slot, int count, int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds),
                             [&] { return calls_[slot] >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_[KelHostClient::kSlots] = {};
};

// User plus system time of all threads. RUSAGE_SELF leaves child processes out, so only this
// process's side of a transfer is charged.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// Builds the reply that lets an offered upload go ahead. The quotes and the trailing newline are
// part of the token and url values.
std::shared_ptr<SDK_FileTransport::FileUploadResponseMsg> Accept(const std::string& url) {
  auto answer = std::make_shared<SDK_FileTransport::FileUploadResponseMsg>();
  answer->group = MessageGroup::kFileTransport;
  answer->command = FileTransportCommand::kUploadResponse;
  answer->result = 100;
  answer->token = "\"bench\"\n";
  answer->url = "\"" + url + "\"\n";
  return answer;
}

void BM_Upload(benchmark::State& state) {
  HttpTestServer nginx;
  if (!nginx.Start()) {
    state.SkipWithError(nginx.Error().c_str());
    return;
  }
  // The argument is in MiB: 512 << 20 is 536870912 bytes.
  const long long size = state.range(0) << 20;
  // Both names sit beside the upload directory, not in it, so they stay apart from what the server
  // stores. Sharing one directory also keeps them on one file system, which a hard link needs.
  const std::string master = nginx.UploadDir() + "/../bench_master.bin";
  const std::string path = nginx.UploadDir() + "/../bench_upload.bin";
  {
    std::ofstream file(master, std::ios::binary);
    std::string block(1 << 20, 'x');
    for (long long i = 0; i < (size >> 20); ++i) file.write(block.data(), block.size());
  }
  double bytes = 0, wall = 0, cpu = 0;
  for (auto _ : state) {
    // Set-up stays out of the reported time. The counters use their own clock, started after
    // ResumeTiming.
    state.PauseTiming();
    // A fresh link each time: the executor deletes what it uploaded.
    std::filesystem::create_hard_link(master, path);
    KelHostClient host;
    Waiter waiter(host);
    QuietSession session;
    // Declared after host, waiter and session, so this handle is released before the objects whose
    // pointers the executor is given.
    auto executor = CreateFileUploadExecutor(ExecutorType::kCurl);
    executor->RegisterControllerAndPlaySession(&host, &session);
    // The file is offered first; the answer passed to TryParse below then supplies the URL for it.
    executor->TransferFileRequest({path});
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ProcessCpuSeconds();
    // The local file goes once the server confirmed (201 from dav, 200 from /ok/).
    const bool stored = state.range(1) == 0;
    executor->TryParse(Accept("127.0.0.1:" + std::to_string(nginx.Port()) +
                              (stored ? "/upload/bench.bin" : "/ok/bench.bin")));
    const auto deadline = start + std::chrono::seconds(120);
    // The file's disappearance is the completion signal, polled every millisecond, so the measured
    // time can run slightly past the real end.
    while (std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A file still present means the deadline passed. The size is compared only for /upload/,
    // because /ok/ keeps nothing to compare.
    if (std::filesystem::exists(path) ||
        (stored && std::filesystem::file_size(nginx.UploadDir() + "/bench.bin") !=
                       static_cast<uintmax_t>(size))) {
      state.SkipWithError("the server did not store the whole file");
      return;
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += ProcessCpuSeconds() - cpuStart;
    bytes += static_cast<double>(size);
  }
  std::filesystem::remove(path);
  std::filesystem::remove(master);
  // Totals over all iterations are divided, not per-run rates averaged: five runs send 2684354560
  // bytes, which in 2 s of wall time would give about 1.34. The CPU figure can exceed 100 when
  // several threads are busy.
  state.counters["upload_GBps"] = bytes / wall / 1e9;
  state.counters["cpu_percent"] = cpu / wall * 100.0;
}
// Real time is used because the benchmark thread mostly sleeps while the transfer runs.
BENCHMARK(BM_Upload)->Args({512, 0})->Args({512, 1})->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadRate(benchmark::State& state) {
  HttpTestServer nginx;
  if (!nginx.Start()) {
    state.SkipWithError(nginx.Error().c_str());
    return;
  }
  // At the 1 MiB/s cap 8 MiB takes about 8 s, well inside the 60 s wait below.
  const size_t size = 8u << 20;
  nginx.AddFile("rate.bin", std::string(size, 'r'));
  const std::string folder = nginx.UploadDir();
  double ratio = 0;
  for (auto _ : state) {
    KelHostClient host;
    Waiter waiter(host);
    QuietSession session;
    auto executor = CreateFileUploadExecutor(ExecutorType::kCurl);
    executor->RegisterControllerAndPlaySession(&host, &session);
    auto offer = std::make_shared<SDK_FileTransport::FileDownloadRequestMsg>();
    offer->group = MessageGroup::kFileTransport;
    offer->command = FileTransportCommand::kDownloadRequest;
    SDK_FileTransport::FileAttr attr;
    attr.name = "rate.bin";
    // The URL ends at the directory; the file name travels separately in attr.name.
    attr.url = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/files/";
    attr.action = 1;
    offer->files.push_back(attr);
    // The offer has to be parsed before StartDownloadFile, which is given only the target folder.
    // The clock starts in between, so parsing is not measured.
    executor->TryParse(offer);
    const auto start = std::chrono::steady_clock::now();
    executor->StartDownloadFile(folder);
    if (!waiter.WaitFor(38, 1, 60)) {
      state.SkipWithError("the download did not finish");
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 8388608 bytes in 8 s give exactly 1.0; a value above 1 means the transfer ran faster than
    // the cap.
    ratio = static_cast<double>(size) / seconds / 1048576.0;
  }
  state.counters["rate_ratio"] = ratio;
}
BENCHMARK(BM_DownloadRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
