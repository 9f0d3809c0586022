// The upload side of the HTTP file exchange: the description of the files a
// request offers, and the PUT of the first one once the receiver answered.
//
// Run PUTs the file with the receiver's token and key, reports whole-percent
// progress and the outcome to the host and to the report observer, and
// deletes the local file only once the server confirmed it (2xx). Of the
// server's answer body only the first 64 KiB are kept, for the log.
//
// Threads: Run on one of the executor's transfer threads, one upload at a
// time; NotePeerCancelled from the session's thread, while Run may be
// sending. A stop or an abort of the context ends Run at its next progress
// report.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kelcast/message/SdkFileTransport.h"

namespace kelcast {

class TransferContext;

class CurlFileUpload {
 public:
  explicit CurlFileUpload(TransferContext& context) : context_(context) {}
  CurlFileUpload(const CurlFileUpload&) = delete;
  CurlFileUpload& operator=(const CurlFileUpload&) = delete;

  // The request's description of `paths`: the first path's name, size, MD5
  // and type; an empty record for every other path, and for a first path
  // that cannot be read.
  static std::vector<SDK_FileTransport::FileAttr> FilesAttr(const std::vector<std::string>& paths);

  // Uploads the first of `paths` to `url` (both as the device wraps them).
  void Run(const std::vector<std::string>& paths, const std::string& token,
           const std::string& url, const std::string& key);

  // The device cancelled the upload: its failure is not reported again.
  void NotePeerCancelled() { peerCancelled_.store(true); }

 private:
  enum class PutResult { kConfirmed, kOtherSuccess, kRefused, kFailed, kAborted };
  struct Progress;

  PutResult Put(const std::string& url, const std::vector<std::string>& headers,
                const std::string& key, const std::string& path, long long size,
                std::string* body, long long* dropped, long* status);
  static int ProgressCallback(void* data, int64_t dltotal, int64_t dlnow, int64_t ultotal,
                              int64_t ulnow);

  TransferContext& context_;
  std::atomic<bool> peerCancelled_{false};  // the device cancelled the running upload
};

}  // namespace kelcast
