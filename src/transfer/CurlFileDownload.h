// The fetch of one offered file into the download folder, over libcurl.
//
// The file is new: an existing name becomes "name (1).ext" and a link in its
// place is not followed. The fetch is held to kBytesPerSecond from its first
// byte, follows up to five redirects (http and https only), reports
// whole-percent progress to the host and fails once the server sent more
// than the target's limit; a failed fetch leaves no file behind.
//
// Threads: Fetch on one of the executor's transfer threads. A stop or an
// abort of the context ends it at its next progress report; a stop also
// cuts its pacing short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelcast {

class KelFolder;
class TransferContext;

class CurlFileDownload {
 public:
  // Receiving is limited to this many bytes per second, per file.
  static constexpr long long kBytesPerSecond = 1048576;

  // One file to fetch into the pass's folder, and what became of it.
  struct Target {
    const KelFolder* folder = nullptr;
    std::string name;        // the local name asked for
    long long limit = 0;     // the most bytes the file may take
    std::string used;        // the name created (empty when none was)
    long httpStatus = 0;     // the server's answer; 0 when none came
    bool overflow = false;   // stopped: the server sent more than `limit`
  };

  explicit CurlFileDownload(TransferContext& context) : context_(context) {}
  CurlFileDownload(const CurlFileDownload&) = delete;
  CurlFileDownload& operator=(const CurlFileDownload&) = delete;

  // Fetches `url` (the configured server address applied) into
  // `target->folder`. True once the whole answer is in the file; the
  // answer's status is stored whatever it is (the device's server decides
  // what a file is).
  [[nodiscard]] bool Fetch(const std::string& url, Target* target);

 private:
  struct Progress;
  struct Sink;

  static int ProgressCallback(void* data, int64_t dltotal, int64_t dlnow, int64_t ultotal,
                              int64_t ulnow);
  static size_t WriteData(char* data, size_t size, size_t count, void* target);

  TransferContext& context_;
};

}  // namespace kelcast
