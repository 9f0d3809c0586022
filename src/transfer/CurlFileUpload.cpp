#include "transfer/CurlFileUpload.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "frame/KelLog.h"
#include "frame/message/MessageText.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/file/KelUtf8File.h"
#include "transfer/MD5.h"
#include "transfer/CurlGlobal.h"
#include "transfer/FileTransferRules.h"
#include "transfer/TransferContext.h"
#include "transfer/TransferProgress.h"

namespace kelcast {

using SDK_FileTransport::FileAttr;

namespace {

constexpr size_t kHeaderLineSize = 256;  // lines longer than 255 characters are cut

// Paths are UTF-8 throughout; on this platform the narrow calls (opening,
// deleting, the zip library) take UTF-8 as they are.
std::string HeaderLine(const char* format, const std::string& value) {
  char line[kHeaderLineSize];
  std::snprintf(line, sizeof line, format, value.c_str());
  return line;
}

// The file being uploaded, read up to the length the request announced.
struct UploadSource {
  FILE* file;
  long long size;       // announced in the request
  long long sent = 0;
  bool shrunk = false;  // the file ended before `size` bytes
};

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* data) {
  auto* source = static_cast<UploadSource*>(data);
  const long long left = source->size - source->sent;
  const size_t wanted = static_cast<size_t>(std::min<long long>(
      left, static_cast<long long>(size * count)));
  if (wanted == 0) return 0;
  const size_t got = std::fread(buffer, 1, wanted, source->file);
  if (got == 0) {
    // Ending here would leave the server waiting for the announced rest.
    source->shrunk = true;
    return CURL_READFUNC_ABORT;
  }
  source->sent += static_cast<long long>(got);
  return got;
}

// The server's answer body, kept only for the log: the device runs the
// server, so the body may be as long as it likes.
struct AnswerBody {
  static constexpr size_t kKeptBytes = 64 * 1024;
  std::string text;
  long long dropped = 0;
};

size_t KeepAnswerBody(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<AnswerBody*>(target);
  const size_t bytes = size * count;
  const size_t room = AnswerBody::kKeptBytes - std::min(body->text.size(), AnswerBody::kKeptBytes);
  const size_t kept = std::min(bytes, room);
  try {
    body->text.append(data, kept);
  } catch (...) {
    // No exception may cross into libcurl; the body is only for the log.
    body->dropped += static_cast<long long>(bytes);
    return bytes;
  }
  body->dropped += static_cast<long long>(bytes - kept);
  return bytes;
}

}  // namespace

// One running upload's progress, handed to libcurl's progress callback.
struct CurlFileUpload::Progress {
  CurlFileUpload* upload;
  TransferProgress percent;
};

std::vector<FileAttr> CurlFileUpload::FilesAttr(const std::vector<std::string>& paths) {
  std::vector<FileAttr> files;
  if (!paths.empty()) {
    const std::string& path = paths.front();
    long long size = 0;
    FILE* file = KelUtf8File::Open(path, "rb");
    if (file == nullptr || !FileTransferRules::RegularFileSize(path, &size)) {
      KEL_LOG(3) << "File Open Failed FilePath=" << path;
    } else {
      FileAttr attr;
      attr.name = FileTransferRules::FileNameOf(path);
      attr.size = size;
      attr.mimeType = "application/octet-stream";
      attr.md5 = MD5(path).toString();
      attr.action = 2;
      attr.value2 = 0;
      files.push_back(attr);
    }
    if (file != nullptr) std::fclose(file);
  }
  files.resize(paths.size());
  return files;
}

void CurlFileUpload::Run(const std::vector<std::string>& paths, const std::string& token,
                         const std::string& url, const std::string& key) {
  TransferReport report;
  if (paths.empty()) {
    KEL_LOG(3) << "upload accepted but no file was offered";
    if (IKelMediaStreamPlayClient* client = context_.Host()) client->OnUploadStatus(3);
    context_.Report(report);
    return;
  }
  const std::string replacedUrl = FileTransferRules::ApplyServerAddress(url);
  const std::string path = paths.front();
  const std::string fileName = FileTransferRules::FileNameOf(path);

  report.file = path;
  long long size = 0;
  if (!FileTransferRules::RegularFileSize(path, &size)) {
    KEL_LOG(3) << "can't open file...filename=" << path;
    if (IKelMediaStreamPlayClient* client = context_.Host()) client->OnUploadStatus(3);
    context_.Report(report);
    return;
  }
  report.bytes = size;

  // The token is a credential: it goes on the wire, never into the log.
  std::vector<std::string> headers;
  headers.push_back(HeaderLine("token: %s", FileTransferRules::StripWrapping(token)));
  KEL_LOG(2) << "token: ****";
  headers.push_back(HeaderLine("identifier: %s", context_.Identifier()));
  headers.push_back(HeaderLine("md5sum: %s", MD5(path).toString()));
  headers.push_back("content-type: application/octet-stream");
  headers.push_back(HeaderLine("fileName: %s", FileTransferRules::UrlEncode(fileName)));
  headers.push_back(HeaderLine("Content-length: %s", std::to_string(size)));
  for (size_t i = 1; i < headers.size(); ++i) {
    KEL_LOG(2) << headers[i];
  }

  std::string body;
  long long dropped = 0;
  const auto started = std::chrono::steady_clock::now();
  const PutResult result = Put(FileTransferRules::StripWrapping(replacedUrl), headers, key,
                                     path, size, &body, &dropped, &report.httpStatus);
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Quoted with its control characters escaped, so that a body cannot
  // forge log lines.
  KEL_LOG(2) << MessageText::Quote(body);
  if (dropped > 0) {
    KEL_LOG(2) << "answer body cut after " << body.size() << " bytes, " << dropped
               << " more bytes not kept";
  }

  // Only a file the server confirmed may go: anything else would lose it.
  const bool confirmed = result == PutResult::kConfirmed || result == PutResult::kOtherSuccess;
  if (!confirmed) {
    KEL_LOG(2) << "file kept, the server did not confirm the upload file:" << path;
  } else if (std::error_code error; std::filesystem::remove(KelUtf8File::PathOf(path), error)) {
    KEL_LOG(2) << "delete file success file:" << path;
  } else {
    KEL_LOG(3) << "delete file failed file:" << path;
  }
  report.outcome = confirmed                        ? TransferReport::Outcome::kDone
                   : result == PutResult::kAborted ? TransferReport::Outcome::kAborted
                                                    : TransferReport::Outcome::kFailed;
  context_.Report(report);
}

CurlFileUpload::PutResult CurlFileUpload::Put(const std::string& url,
                                              const std::vector<std::string>& headers,
                                              const std::string& key, const std::string& path,
                                              long long size, std::string* body,
                                              long long* dropped, long* status) {
  peerCancelled_.store(false);
  FILE* file = KelUtf8File::Open(path, "rb");
  if (file == nullptr) {
    KEL_LOG(3) << "can't open file...filename=" << path;
    if (IKelMediaStreamPlayClient* client = context_.Host()) client->OnUploadStatus(3);
    return PutResult::kFailed;
  }

  CurlGlobal::Lease lease;
  CURL* curl = lease.ok() ? curl_easy_init() : nullptr;
  curl_slist* list = nullptr;
  CURLcode code = CURLE_FAILED_INIT;
  Progress progress{this, {}};
  UploadSource source{file, size};
  AnswerBody answer;
  char fields[kHeaderLineSize];
  std::snprintf(fields, sizeof fields, "paramsKey= %s", key.c_str());
  if (curl != nullptr) {
    for (const std::string& line : headers) list = curl_slist_append(list, line.c_str());
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, CurlGlobal::kUrlProtocols);
    // The POST fields go before upload mode: set after it they would turn
    // the request into a POST of the fields instead of the file.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, fields);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlFileUpload::ProgressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadFromFile);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &KeepAnswerBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    // Declared so that progress has a total and the body is sent plainly,
    // not chunked beside the announced length.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    code = curl_easy_perform(curl);
  }

  PutResult result = PutResult::kFailed;
  IKelMediaStreamPlayClient* client = context_.Host();
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
    if (*status >= 200 && *status < 300) {
      KEL_LOG(1) << "file transfer success";
      result = *status == 200 ? PutResult::kConfirmed : PutResult::kOtherSuccess;
      if (*status == 200 && client != nullptr) client->OnUploadFinished();
    } else {
      // An error answer is a failed upload, not a success.
      KEL_LOG(3) << "file transfer failed, HTTP status " << *status;
      result = PutResult::kRefused;
      if (client != nullptr && !peerCancelled_.load()) client->OnUploadStatus(3);
    }
  } else if (code == CURLE_ABORTED_BY_CALLBACK && source.shrunk) {
    KEL_LOG(3) << "curl_easy_perform() failed..." << curl_easy_strerror(code) << ", the file "
               << path << " ended after " << source.sent << " of the " << size
               << " bytes announced";
    if (client != nullptr && !peerCancelled_.load()) client->OnUploadStatus(3);
  } else if (code == CURLE_ABORTED_BY_CALLBACK) {
    KEL_LOG(3) << "curl_easy_perform() failed..." << curl_easy_strerror(code);
    result = PutResult::kAborted;
    if (client != nullptr) client->OnUploadStatus(4);
  } else {
    KEL_LOG(3) << "curl_easy_perform() failed..." << curl_easy_strerror(code);
    if (client != nullptr && !peerCancelled_.load()) client->OnUploadStatus(3);
  }
  curl_slist_free_all(list);
  if (curl != nullptr) curl_easy_cleanup(curl);
  std::fclose(file);
  body->swap(answer.text);
  *dropped = answer.dropped;
  return result;
}

int CurlFileUpload::ProgressCallback(void* data, int64_t /*dltotal*/, int64_t /*dlnow*/,
                                     int64_t ultotal, int64_t ulnow) {
  auto* progress = static_cast<Progress*>(data);
  const TransferContext& context = progress->upload->context_;
  if (ultotal == 0) {
    return context.Stopping() ? 1 : 0;
  }
  const int percent =
      progress->percent.Advance(static_cast<double>(ulnow), static_cast<double>(ultotal));
  if (percent >= 0) {
    KEL_LOG(2) << "progress=" << percent;
    if (IKelMediaStreamPlayClient* client = context.Host()) client->OnUploadProgress(percent);
  }
  return context.Aborted() || context.Stopping() ? 1 : 0;
}

}  // namespace kelcast
