#include "transfer/CurlFileDownload.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "frame/KelLog.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/file/KelFolder.h"
#include "transfer/CurlGlobal.h"
#include "transfer/FileTransferRules.h"
#include "transfer/TransferContext.h"
#include "transfer/TransferProgress.h"

namespace kelcast {

// One running fetch's progress, handed to libcurl's progress callback.
struct CurlFileDownload::Progress {
  CurlFileDownload* download;
  TransferProgress percent;
};

// Where a download's bytes go, how fast and how many may come.
struct CurlFileDownload::Sink {
  TransferContext* context;
  KelFolder::File* file;
  std::chrono::steady_clock::time_point start;
  long long limit;  // the most bytes the file may take
  long long received = 0;
  bool overflow = false;  // the server sent more than `limit`
};

bool CurlFileDownload::Fetch(const std::string& url, Target* target) {
  const std::string replaced = FileTransferRules::ApplyServerAddress(url);
  const KelFolder& folder = *target->folder;
  KEL_LOG(1) << "download file start." << folder.path() << "/" << target->name;
  KEL_LOG(1) << replaced;
  Progress progress{this, {}};
  context_.ClearAbort();

  CurlGlobal::Lease lease;
  if (!lease.ok()) {
    KEL_LOG(1) << "download init libcurl failed.";
    return false;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  // A new file, never one already there nor through a link standing in its
  // place: a taken name becomes "name (1).ext".
  KelFolder::File file = folder.CreateUnique(target->name, &target->used);
  if (!file.ok()) {
    KEL_LOG(3) << "cannot create " << folder.path() << "/" << target->name << ": "
               << std::strerror(errno);
    target->used.clear();
    curl_easy_cleanup(curl);
    return false;
  }
  const std::string localPath = folder.path() + "/" + target->used;
  if (target->used != target->name) {
    KEL_LOG(2) << target->name << " is already in " << folder.path() << ", stored as "
               << target->used;
  }
  const bool set = curl_easy_setopt(curl, CURLOPT_URL, replaced.c_str()) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, CurlGlobal::kUrlProtocols) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, CurlGlobal::kUrlProtocols) == CURLE_OK;
  curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE,
                   static_cast<curl_off_t>(kBytesPerSecond));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const bool setWriter =
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlFileDownload::WriteData) ==
      CURLE_OK;
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                   &CurlFileDownload::ProgressCallback);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  Sink sink{&context_, &file, std::chrono::steady_clock::now(), target->limit};
  const bool setTarget = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (!set || !setWriter || !setTarget) {
    (void)file.Close();
    curl_easy_cleanup(curl);
    folder.Remove(target->used);
    return false;
  }
  const CURLcode code = curl_easy_perform(curl);
  const bool closed = file.Close();
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &target->httpStatus);
  curl_easy_cleanup(curl);
  target->overflow = sink.overflow;
  if (code != CURLE_OK || !closed) {
    if (sink.overflow) {
      KEL_LOG(3) << "download stopped, the server sent more than the " << target->limit
                 << " bytes allowed for " << localPath;
    } else {
      KEL_LOG(3) << "curl_easy_perform() failed:"
                 << (code != CURLE_OK ? curl_easy_strerror(code) : "the file cannot be written");
    }
    if (folder.Remove(target->used)) {
      KEL_LOG(1) << "remove file success file:" << localPath;
    } else {
      KEL_LOG(3) << "remove file failed file:" << localPath;
    }
    return false;
  }
  KEL_LOG(1) << "download file end.";
  return true;
}

int CurlFileDownload::ProgressCallback(void* data, int64_t dltotal, int64_t dlnow,
                                       int64_t /*ultotal*/, int64_t /*ulnow*/) {
  auto* progress = static_cast<Progress*>(data);
  const TransferContext& context = progress->download->context_;
  if (dltotal == 0) {
    return context.Stopping() ? 1 : 0;
  }
  const int percent =
      progress->percent.Advance(static_cast<double>(dlnow), static_cast<double>(dltotal));
  if (percent >= 0) {
    KEL_LOG(2) << "Download progress=" << percent;
    if (IKelMediaStreamPlayClient* client = context.Host()) client->OnDownloadProgress(percent);
  }
  return context.Aborted() || context.Stopping() ? 1 : 0;
}

size_t CurlFileDownload::WriteData(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  if (static_cast<long long>(size * count) > sink->limit - sink->received) {
    sink->overflow = true;
    return 0;  // fails the transfer
  }
  if (!sink->file->Write(data, size * count)) return 0;  // fails the transfer
  const size_t written = size * count;
  // libcurl's own limit lets the first megabyte or so through at full speed
  // (it averages over seconds and reads many buffers in one go), so a small
  // file would not be limited at all. Pacing each write from the first byte
  // holds the rate for every size.
  sink->received += static_cast<long long>(written);
  const auto due = sink->start + std::chrono::microseconds(sink->received * 1000000LL /
                                                           kBytesPerSecond);
  if (due > std::chrono::steady_clock::now()) sink->context->PauseUntil(due);
  return written;
}

}  // namespace kelcast
