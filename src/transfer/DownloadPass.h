// One pass over the files the device offered, once the host accepted them:
// each is fetched in order (CurlFileDownload), then archives are extracted
// (action 2), documents opened through the platform shell (action 3;
// programs and scripts are kept, never opened) and the rest kept, the host
// told after each file. A download without an offered size is held to
// "DownloadMaxBytes"; extraction is bounded by "UnzipMaxBytes",
// "UnzipMaxEntries" and the folder's free space, and a refused archive
// fails its download.
//
// Threads: Run on one of the executor's transfer threads; the delay may be
// set from any thread. A stop of the context ends the pass before its next
// file and cuts the wait before an extraction short.
#pragma once

#include <atomic>
#include <list>
#include <string>

#include "kelcast/message/SdkFileTransport.h"
#include "transfer/CurlFileDownload.h"

namespace kelcast {

class TransferContext;

class DownloadPass {
 public:
  // An archive is extracted this long after its download ended.
  static constexpr int kUnzipDelayMs = 3000;

  explicit DownloadPass(TransferContext& context) : context_(context), fetch_(context) {}
  DownloadPass(const DownloadPass&) = delete;
  DownloadPass& operator=(const DownloadPass&) = delete;

  // Fetches `files` into `directory`, reporting each file and the pass's end.
  void Run(const std::list<SDK_FileTransport::FileAttr>& files, const std::string& directory);

  void SetUnzipDelay(int milliseconds) { unzipDelayMs_.store(milliseconds); }

 private:
  // kRefused: the archive was refused as a whole (too large, too many
  // entries, an entry larger than it said), which fails its download.
  enum class UnzipResult { kDone, kFailed, kRefused };

  UnzipResult UnZipToDir(const std::string& zipPath, const std::string& destination);
  void OpenWithShell(const std::string& path, const std::string& mimeType);

  TransferContext& context_;
  CurlFileDownload fetch_;
  std::atomic<int> unzipDelayMs_{kUnzipDelayMs};
};

}  // namespace kelcast
