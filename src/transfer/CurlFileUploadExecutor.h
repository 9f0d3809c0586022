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
//
// The executor keeps the offers and answers; CurlFileUpload sends, DownloadPass
// (with CurlFileDownload for each file) receives, and TransferContext holds
// what they share: the host, the session, the abort and stop flags, the threads.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelcast/IFileUploadExecutor.h"
#include "kelcast/message/SdkFileTransport.h"
#include "transfer/CurlFileUpload.h"
#include "transfer/DownloadPass.h"
#include "transfer/TransferContext.h"
#include "transfer/TransferReport.h"

namespace kelcast {

class CurlFileUploadExecutor : public IFileUploadExecutor {
 public:
  // Receiving is limited to this many bytes per second, per file.
  static constexpr long long kDownloadBytesPerSecond = CurlFileDownload::kBytesPerSecond;
  // An archive is extracted this long after its download ended.
  static constexpr int kUnzipDelayMs = DownloadPass::kUnzipDelayMs;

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
    context_.SetReportObserver(std::move(observer));
  }

  // Tests only: the delay before an archive is extracted.
  void SetUnzipDelayForTesting(int milliseconds) { download_.SetUnzipDelay(milliseconds); }

 private:
  void DealFileUploadResponse(const std::shared_ptr<SDK_FileTransport::FileUploadResponseMsg>& msg);
  // The last offer's files, as the device listed them.
  std::list<SDK_FileTransport::FileAttr> OfferedFiles();

  // Declared first: destroyed last, after the transfers that use it.
  TransferContext context_;
  CurlFileUpload upload_{context_};
  DownloadPass download_{context_};
  std::atomic<bool> uploadPending_{false};  // an upload request awaits its one answer

  std::mutex listsMutex_;  // guards paths_ and downloads_
  std::vector<std::string> paths_;
  std::list<SDK_FileTransport::FileAttr> downloads_;
};

}  // namespace kelcast
