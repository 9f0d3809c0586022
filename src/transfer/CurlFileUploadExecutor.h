// HTTP file exchange over libcurl's easy interface.
//
// Upload: TransferFileRequest describes the first path to the receiver; its
// answer (command 101) starts one upload thread that PUTs the file with the
// receiver's token and key, reports whole-percent progress and the outcome,
// and deletes the local file only once the server confirmed it (2xx).
// Download: an offer (command 102) is stored and announced (slot 35);
// StartDownloadFile starts one thread that fetches the offered files in
// order at up to 1 MiB/s, then extracts archives (action 2), opens documents
// through the platform shell (action 3; programs and scripts are kept, never
// opened) and keeps the rest, telling the host after each file.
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

#include "frame/message/SdkFileTransport.h"
#include "transfer/IFileUploadExecutor.h"
#include "transfer/TransferReport.h"

class CurlFileUploadExecutor : public IFileUploadExecutor {
 public:
  // Receiving is limited to this many bytes per second, per file.
  static constexpr long long kDownloadBytesPerSecond = 1048576;
  // An archive is extracted this long after its download ended.
  static constexpr int kUnzipDelayMs = 3000;

  CurlFileUploadExecutor();
  ~CurlFileUploadExecutor();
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
  struct Progress;
  struct DownloadSink;

  std::vector<SDK_FileTransport::FileAttr> GetFilesAttr(const std::vector<std::string>& paths);
  void DealFileUploadResponse(const std::shared_ptr<SDK_FileTransport::FileUploadResponseMsg>& msg);
  void UploadFiles(std::vector<std::string> paths, std::string token, std::string url,
                   std::string key);
  PutResult UploadPut(const std::string& url, const std::vector<std::string>& headers,
                      const std::string& key, const std::string& path, long long size,
                      std::string* body, long* status);
  static int progressCallback(void* data, int64_t dltotal, int64_t dlnow, int64_t ultotal,
                              int64_t ulnow);

  void DownloadFilesToDir(std::string directory);
  int DownloadFile(const char* url, const char* localPath);
  static int DownloadProgressCallback(void* data, int64_t dltotal, int64_t dlnow,
                                      int64_t ultotal, int64_t ulnow);
  static size_t DownloadWriteData(char* data, size_t size, size_t count, void* target);
  bool UnZipToDir(std::string zipPath, std::string destination);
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
