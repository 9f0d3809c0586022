// HTTP file exchange over libcurl's easy interface.
//
// Upload: TransferFileRequest describes the first path to the receiver; its
// answer (command 101, taken once per request; others are ignored) starts one
// upload thread that PUTs the file with the receiver's token and key, reports
// whole-percent progress and the outcome, and deletes the local file only
// once the server confirmed it (2xx). Of the server's answer body only the
// first 64 KiB are kept, for the log.
// Download: an offer (command 102) is stored and announced (slot 35);
// StartDownloadFile starts one thread that fetches the offered files in
// order at up to 1 MiB/s, then extracts archives (action 2), opens documents
// through the platform shell (action 3; programs and scripts are kept, never
// opened) and keeps the rest, telling the host after each file. A download
// is a new file (an existing name becomes "name (1).ext", a link in its
// place is not followed) and fails once it passes its offered size (without
// one, "DownloadMaxBytes"); extraction is bounded by "UnzipMaxBytes",
// "UnzipMaxEntries" and the folder's free space, and a refused archive
// fails its download. The report carries the HTTP status: an error answer's
// body is stored like any other (the device's server decides what a file is).
//
// Threads: operations and TryParse come from the host's and the session's
// threads; each transfer runs on a thread the executor owns. The abort flag
// set by EndTransferFileRequest/EndTransferProcess stops a running transfer at
// its next progress report. The destructor stops every transfer the same way
// (without further host calls) and joins its threads; it must not run on one
// of them, that is, not from inside a host callback.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kelcast/IFileUploadExecutor.h"
#include "kelcast/message/SdkFileTransport.h"
#include "transfer/TransferReport.h"

class KelFolder;

class CurlFileUploadExecutor : public IFileUploadExecutor {
 public:
  // Receiving is limited to this many bytes per second, per file.
  static constexpr long long kDownloadBytesPerSecond = 1048576;
  // An archive is extracted this long after its download ended.
  static constexpr int kUnzipDelayMs = 3000;

  CurlFileUploadExecutor();
  ~CurlFileUploadExecutor() override;
  CurlFileUploadExecutor(const CurlFileUploadExecutor&) = delete;
  CurlFileUploadExecutor& operator=(const CurlFileUploadExecutor&) = delete;

  bool TransferFileRequest(const std::vector<std::string>& paths) override;
  bool EndTransferFileRequest() override;
  bool EndTransferProcess() override;
  void RegisterControllerAndPlaySession(IKelMediaStreamPlayClient* client,
                                        KelMediaPlaySession* session) override;
  void TryParse(std::shared_ptr<SDK_Message::MessageHeader> msg) override;
  void StartDownloadFile(std::string directory) override;
  void RejectDownloadFile() override;
  void EndDownloadProcess() override;

  // Called on the transfer's thread when a file's upload or download ended,
  // whatever the outcome. Set before the first transfer.
  void SetReportObserver(std::function<void(const TransferReport&)> observer) {
    reportObserver_ = std::move(observer);
  }

  // Tests only: the delay before an archive is extracted.
  void SetUnzipDelayForTesting(int milliseconds) { unzipDelayMs_.store(milliseconds); }

 private:
  enum class PutResult { kConfirmed, kOtherSuccess, kRefused, kFailed, kAborted };
  // kRefused: the archive was refused as a whole (too large, too many
  // entries, an entry larger than it said), which fails its download.
  enum class UnzipResult { kDone, kFailed, kRefused };
  struct Progress;
  struct DownloadSink;
  // One file to fetch into the pass's folder, and what became of it.
  struct DownloadTarget {
    const KelFolder* folder = nullptr;
    std::string name;        // the local name asked for
    long long limit = 0;     // the most bytes the file may take
    std::string used;        // the name created (empty when none was)
    long httpStatus = 0;     // the server's answer; 0 when none came
    bool overflow = false;   // stopped: the server sent more than `limit`
  };

  std::vector<SDK_FileTransport::FileAttr> GetFilesAttr(const std::vector<std::string>& paths);
  void DealFileUploadResponse(const std::shared_ptr<SDK_FileTransport::FileUploadResponseMsg>& msg);
  void UploadFiles(std::vector<std::string> paths, std::string token, std::string url,
                   std::string key);
  PutResult UploadPut(const std::string& url, const std::vector<std::string>& headers,
                      const std::string& key, const std::string& path, long long size,
                      std::string* body, long long* dropped, long* status);
  static int progressCallback(void* data, int64_t dltotal, int64_t dlnow, int64_t ultotal,
                              int64_t ulnow);

  void DownloadFilesToDir(std::string directory);
  int DownloadFile(const char* url, DownloadTarget* target);
  static int DownloadProgressCallback(void* data, int64_t dltotal, int64_t dlnow,
                                      int64_t ultotal, int64_t ulnow);
  static size_t DownloadWriteData(char* data, size_t size, size_t count, void* target);
  UnzipResult UnZipToDir(std::string zipPath, std::string destination);
  void OpenWithShell(const std::string& path, const std::string& mimeType);

  // Runs `work` on a thread of the executor's (finished ones are joined first).
  void StartWorker(std::function<void()> work);
  // Waits up to `milliseconds`; false when the executor is being destroyed.
  bool Pause(int milliseconds);
  bool PauseUntil(std::chrono::steady_clock::time_point deadline);
  bool Stopping() const { return stopping_.load(); }
  // The host, unless the executor is being destroyed (then nobody is told).
  IKelMediaStreamPlayClient* Host() const;
  std::string Identifier() const;
  void Report(const TransferReport& report) const;

  std::atomic<IKelMediaStreamPlayClient*> client_{nullptr};
  std::atomic<KelMediaPlaySession*> session_{nullptr};
  std::atomic<int> abort_{0};                 // 1 aborts the running transfers
  std::atomic<bool> peerCancelled_{false};    // the device cancelled the upload
  std::atomic<bool> uploadPending_{false};    // an upload request awaits its one answer
  std::atomic<bool> stopping_{false};         // set once, by the destructor
  std::atomic<int> unzipDelayMs_{kUnzipDelayMs};
  std::function<void(const TransferReport&)> reportObserver_;  // written before transfers start

  std::mutex listsMutex_;  // guards paths_ and downloads_
  std::vector<std::string> paths_;
  std::list<SDK_FileTransport::FileAttr> downloads_;

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex workersMutex_;  // guards workers_
  std::list<Worker> workers_;
  std::mutex pauseMutex_;  // with pauseWake_, wakes Pause when stopping_ is set
  std::condition_variable pauseWake_;
};
