#include "tools/cli/SendCommand.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/KelHostClient.h"
#include "host/KelHostSession.h"
#include "kelcast/message/MessageRegistry.h"
#include "tools/cli/UploadStaging.h"
#include "transfer/CurlFileUploadExecutor.h"

namespace kelcast {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void OnSignal(int) { g_interrupted = 1; }

constexpr int kAnswerTimeoutS = 30;    // the receiver answers an upload request
constexpr int kTransferTimeoutS = 300;  // libcurl's own limits end a transfer sooner

// "[#######.......]  42%  81.2 MB/s  0:03 left" on one terminal line.
class ProgressBar {
 public:
  explicit ProgressBar(bool enabled) : enabled_(enabled) {}
  void Start(const std::string& name, long long bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
    bytes_ = bytes;
    start_ = std::chrono::steady_clock::now();
    Draw(0);
  }
  void Update(int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (name_.empty()) {  // a download: its first report starts the bar
      name_ = "download";
      bytes_ = 0;
      start_ = std::chrono::steady_clock::now();
    }
    Draw(percent);
  }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (enabled_ && !name_.empty()) std::fprintf(stderr, "\n");
    name_.clear();
  }

 private:
  void Draw(int percent) {
    if (!enabled_ || name_.empty()) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char bar[21];
    for (int i = 0; i < 20; ++i) bar[i] = i < percent / 5 ? '#' : '.';
    bar[20] = '\0';
    std::string rate = "";
    std::string left = "";
    if (elapsed > 0 && percent > 0) {
      if (bytes_ > 0) {
        char text[32];
        std::snprintf(text, sizeof text, "  %.1f MB/s", bytes_ * percent / 100.0 / elapsed / 1e6);
        rate = text;
      }
      const int seconds = static_cast<int>(elapsed * (100 - percent) / percent);
      char text[32];
      std::snprintf(text, sizeof text, "  %d:%02d left", seconds / 60, seconds % 60);
      left = text;
    }
    std::fprintf(stderr, "\r%s [%s] %3d%%%s%s   ", name_.c_str(), bar, percent, rate.c_str(),
                 left.c_str());
    std::fflush(stderr);
  }

  const bool enabled_;
  std::mutex mutex_;
  std::string name_;  // guarded by mutex_; empty when nothing is shown
  long long bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// What the executor and the host callbacks tell the command, in order.
class Events {
 public:
  void Push(const TransferReport& report) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.push_back(report);
    }
    changed_.notify_all();
  }
  void Started() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      started_ = true;
    }
    changed_.notify_all();
  }
  void Offered() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++passes_;
    }
    changed_.notify_all();
  }
  // The next report in `direction`, or false after `seconds` or an interrupt.
  // Returns at once with what is there when `seconds` is 0.
  bool Next(TransferReport::Direction direction, int seconds, TransferReport* report) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_interrupted) {
      for (auto it = reports_.begin(); it != reports_.end(); ++it) {
        if (it->direction == direction) {
          *report = *it;
          reports_.erase(it);
          return true;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Woken by every event; the short bound only lets Ctrl-C through.
      changed_.wait_for(lock, std::chrono::milliseconds(200));
    }
    return false;
  }
  // True once the receiver accepted the upload; false when it refused (its
  // report is waiting), did not answer in time, or on an interrupt.
  bool WaitStarted(int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    auto refused = [this] {
      for (const auto& report : reports_) {
        if (report.direction == TransferReport::Direction::kUpload) return true;
      }
      return false;
    };
    while (!g_interrupted && !started_ && !refused() &&
           std::chrono::steady_clock::now() < deadline) {
      changed_.wait_for(lock, std::chrono::milliseconds(200));
    }
    const bool started = started_;
    started_ = false;
    return started;
  }
  int Passes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return passes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<TransferReport> reports_;  // guarded by mutex_
  bool started_ = false;                // guarded by mutex_
  int passes_ = 0;                      // guarded by mutex_
};

// The host side: the progress bar from slots 32 and 36, the upload's start
// from slot 31, and the receiver's offers taken or refused (slot 35).
class CommandHost : public KelHostClient {
 public:
  CommandHost(ProgressBar& bar, Events& events, std::string downloads)
      : bar_(bar), events_(events), downloads_(std::move(downloads)) {}
  // Set before the session delivers anything.
  void SetExecutor(CurlFileUploadExecutor* executor) { executor_ = executor; }

  void OnUploadStarted() override {
    KelHostClient::OnUploadStarted();
    events_.Started();
  }
  void OnUploadProgress(int percent) override { bar_.Update(percent); }
  void OnDownloadProgress(int percent) override { bar_.Update(percent); }
  void OnDownloadOffer(int count) override {
    KelHostClient::OnDownloadOffer(count);
    if (downloads_.empty()) {
      executor_->RejectDownloadFile();
      return;
    }
    events_.Offered();
    executor_->StartDownloadFile(downloads_);
  }

 private:
  ProgressBar& bar_;
  Events& events_;
  const std::string downloads_;
  CurlFileUploadExecutor* executor_ = nullptr;
};

void Print(const TransferReport& report, bool json) {
  const char* direction =
      report.direction == TransferReport::Direction::kUpload ? "upload" : "download";
  if (json) {
    nlohmann::json line = {{"direction", direction},
                           {"file", report.file},
                           {"result", ToString(report.outcome)},
                           {"http_status", report.httpStatus},
                           {"bytes", report.bytes},
                           {"seconds", report.seconds}};
    // File names need not be UTF-8; replace what is not rather than fail.
    std::printf("%s\n", line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    std::printf("%s %s: %s", direction, report.file.c_str(), ToString(report.outcome));
    if (report.httpStatus != 0) std::printf(" (HTTP %ld)", report.httpStatus);
    if (report.outcome == TransferReport::Outcome::kDone && report.seconds > 0) {
      std::printf(", %lld bytes in %.2f s", report.bytes, report.seconds);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// The library stores whatever body the server answers; to the user an
// error answer is no file: the download is reported failed and the stored
// error page removed.
void FailErrorAnswer(TransferReport* report) {
  if (report->direction != TransferReport::Direction::kDownload ||
      report->outcome != TransferReport::Outcome::kDone || report->httpStatus < 400) {
    return;
  }
  report->outcome = TransferReport::Outcome::kFailed;
  // An archive's page is gone already (its extraction removed it).
  if (std::remove(report->file.c_str()) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "kelcast send: cannot remove the error page %s: %s\n",
                 report->file.c_str(), std::strerror(errno));
  }
}

}  // namespace

int SendCommand::Run(const Options& options) {
  const std::vector<std::string>& files = options.files;
  const std::string& downloads = options.downloads;
  const bool json = options.json;
  const std::string receiver = options.host + ":" + std::to_string(options.port);

  // Declared so that the executor (which calls all of them, and reads the
  // staged files) goes first.
  UploadStaging staging;
  ProgressBar bar(!json && isatty(STDERR_FILENO));
  Events events;
  CommandHost client(bar, events, downloads);
  KelHostSession session;
  if (!session.Connect(options.host, options.port)) {
    std::fprintf(stderr, "kelcast send: cannot reach %s\n", receiver.c_str());
    return 1;
  }
  auto executor = std::make_unique<CurlFileUploadExecutor>();
  client.SetExecutor(executor.get());
  executor->RegisterControllerAndPlaySession(&client, &session);
  executor->SetReportObserver([&](const TransferReport& report) {
    bar.Finish();
    events.Push(report);
  });
  session.RegisterGroupHandler(MessageGroup::kFileTransport,
                               [raw = executor.get()](
                                   const std::shared_ptr<SDK_Message::MessageHeader>& m) {
                                 raw->TryParse(m);
                               });
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  bool allDone = true;
  for (const std::string& file : files) {
    if (g_interrupted) break;
    // The library removes what it uploaded: it gets a link or a copy, never
    // the user's file.
    std::string staged;
    std::string stageError;
    if (!staging.Stage(file, &staged, &stageError)) {
      std::fprintf(stderr, "kelcast send: %s\n", stageError.c_str());
      TransferReport report;
      report.file = file;
      report.outcome = TransferReport::Outcome::kFailed;
      allDone = false;
      Print(report, json);
      continue;
    }
    executor->TransferFileRequest({staged});
    if (!events.WaitStarted(kAnswerTimeoutS)) {
      // Refused (a report is waiting) or no answer at all.
      TransferReport report;
      if (!events.Next(TransferReport::Direction::kUpload, 0, &report)) {
        report.file = file;
        report.outcome = TransferReport::Outcome::kFailed;
        if (!g_interrupted) std::fprintf(stderr, "kelcast send: the receiver did not answer\n");
      }
      staging.Unstage(staged);
      report.file = file;
      allDone = false;
      Print(report, json);
      continue;
    }
    long long size = 0;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      size = std::ftell(f);
      std::fclose(f);
    }
    bar.Start(file, size);
    TransferReport report;
    if (!events.Next(TransferReport::Direction::kUpload, kTransferTimeoutS, &report)) {
      executor->EndTransferProcess();
      events.Next(TransferReport::Direction::kUpload, 5, &report);
      report.file = file;
      report.outcome = TransferReport::Outcome::kAborted;
    }
    staging.Unstage(staged);
    report.file = file;
    allDone = allDone && report.outcome == TransferReport::Outcome::kDone;
    Print(report, json);
  }

  // Offers accepted meanwhile end with their pass.
  for (int passes = 0; passes < events.Passes() && !g_interrupted;) {
    TransferReport report;
    if (!events.Next(TransferReport::Direction::kDownload, kTransferTimeoutS, &report)) break;
    FailErrorAnswer(&report);
    allDone = allDone && report.outcome == TransferReport::Outcome::kDone;
    if (!report.file.empty()) Print(report, json);
    if (report.passEnd) ++passes;
  }
  if (g_interrupted) executor->EndTransferProcess();
  session.Disconnect();
  executor.reset();
  return allDone && !g_interrupted ? 0 : 1;
}

}  // namespace kelcast
