#include "transfer/CurlFileUploadExecutor.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "frame/KelLog.h"
#include "frame/message/MessageText.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkMessage.h"
#include "platform/KelPlatform.h"
#include "platform/file/KelFolder.h"
#include "platform/keltools/MD5.h"
#include "platform/zipper/Unzipper.h"
#include "transfer/CurlGlobal.h"
#include "transfer/FileTransferRules.h"
#include "transfer/TransferLimits.h"
#include "transfer/TransferProgress.h"

using SDK_FileTransport::FileAttr;

namespace {

constexpr size_t kHeaderLineSize = 256;  // lines longer than 255 characters are cut
constexpr const char* kUrlProtocols = "http,https";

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

bool FileSize(const std::string& path, long long* size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<long long>(st.st_size);
  return true;
}

std::wstring Widen(const std::string& text) {
  std::wstring wide;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    uint32_t point = extra == 0 ? c : c & (0x3F >> extra);
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra) && i + j < text.size(); ++j) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + j]) & 0x3F);
    }
    wide += static_cast<wchar_t>(point);
    i += j;
  }
  return wide;
}

}  // namespace

// One running transfer's progress, handed to libcurl's progress callback.
struct CurlFileUploadExecutor::Progress {
  CurlFileUploadExecutor* executor;
  TransferProgress percent;
};

// Where a download's bytes go, how fast and how many may come.
struct CurlFileUploadExecutor::DownloadSink {
  CurlFileUploadExecutor* executor;
  FILE* file;
  std::chrono::steady_clock::time_point start;
  long long limit;  // the most bytes the file may take
  long long received = 0;
  bool overflow = false;  // the server sent more than `limit`
};

std::unique_ptr<IFileUploadExecutor> CreateFileUploadExecutor(ExecutorType /*type*/) {
  return std::make_unique<CurlFileUploadExecutor>();
}

CurlFileUploadExecutor::CurlFileUploadExecutor() = default;

CurlFileUploadExecutor::~CurlFileUploadExecutor() {
  {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    stopping_.store(true);
  }
  pauseWake_.notify_all();
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    workers.swap(workers_);
  }
  for (Worker& worker : workers) {
    if (!worker.thread.joinable()) continue;
    if (worker.thread.get_id() == std::this_thread::get_id()) {
      // Destroyed from inside a host callback: joining itself would throw.
      KEL_LOG(3) << "executor destroyed on its own transfer thread";
      worker.thread.detach();
      continue;
    }
    worker.thread.join();
  }
}

void CurlFileUploadExecutor::RegisterControllerAndPlaySession(IKelMediaStreamPlayClient* client,
                                                              KelMediaPlaySession* session) {
  client_.store(client);
  session_.store(session);
}

IKelMediaStreamPlayClient* CurlFileUploadExecutor::Host() const {
  return Stopping() ? nullptr : client_.load();
}

void CurlFileUploadExecutor::Report(const TransferReport& report) const {
  if (reportObserver_ && !Stopping()) reportObserver_(report);
}

std::string CurlFileUploadExecutor::Identifier() const {
  KelMediaPlaySession* session = session_.load();
  return session == nullptr ? std::string() : session->GetPcIdentifier();
}

void CurlFileUploadExecutor::StartWorker(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(workersMutex_);
  if (Stopping()) return;  // the destructor has taken the list already
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::thread([work = std::move(work), done] {
                              work();
                              done->store(true);
                            }),
                            done});
}

bool CurlFileUploadExecutor::Pause(int milliseconds) {
  return PauseUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

bool CurlFileUploadExecutor::PauseUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  pauseWake_.wait_until(lock, deadline, [this] { return Stopping(); });
  return !Stopping();
}

// ---------------------------------------------------------------------------
// Operations

bool CurlFileUploadExecutor::TransferFileRequest(const std::vector<std::string>& paths) {
  {
    std::lock_guard<std::mutex> lock(listsMutex_);
    paths_ = paths;
  }
  std::vector<FileAttr> files = GetFilesAttr(paths);
  abort_.store(0);
  KelMediaPlaySession* session = session_.load();
  if (session == nullptr) {
    KEL_LOG(3) << "no session registered, the upload request is not sent";
    return true;
  }
  // Pending before it goes out: the answer may arrive before the send returns.
  uploadPending_.store(true);
  session->SendUploadRequest(files);
  return true;
}

std::vector<FileAttr> CurlFileUploadExecutor::GetFilesAttr(const std::vector<std::string>& paths) {
  std::vector<FileAttr> files;
  if (!paths.empty()) {
    const std::string& path = paths.front();
    long long size = 0;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr || !FileSize(path, &size)) {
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

bool CurlFileUploadExecutor::EndTransferFileRequest() {
  KelMediaPlaySession* session = session_.load();
  if (session == nullptr) {
    return false;
  }
  session->EndUpload();
  uploadPending_.store(false);
  abort_.store(1);
  return true;
}

bool CurlFileUploadExecutor::EndTransferProcess() { return EndTransferFileRequest(); }

void CurlFileUploadExecutor::StartDownloadFile(std::string directory) {
  KelMediaPlaySession* session = session_.load();
  if (session != nullptr) {
    session->AnswerDownloadOffer(100);
  }
  StartWorker([this, directory] { DownloadFilesToDir(directory); });
}

void CurlFileUploadExecutor::RejectDownloadFile() {
  KelMediaPlaySession* session = session_.load();
  if (session != nullptr) session->AnswerDownloadOffer(101);
}

void CurlFileUploadExecutor::EndDownloadProcess() {
  KelMediaPlaySession* session = session_.load();
  if (session != nullptr) session->EndDownload();
}

// ---------------------------------------------------------------------------
// Messages

void CurlFileUploadExecutor::TryParse(std::shared_ptr<SDK_Message::MessageHeader> msg) {
  if (!msg) return;
  KEL_LOG(1) << "cmd type:" << static_cast<int>(msg->group)
             << ",cmd num:" << static_cast<int>(msg->command);
  IKelMediaStreamPlayClient* client = Host();
  switch (static_cast<int8_t>(msg->command)) {
    case FileTransportCommand::kControl: {
      auto control = std::dynamic_pointer_cast<SDK_FileTransport::FileTransportControlMsg>(msg);
      if (!control) return;
      if (control->command == 1) {
        peerCancelled_.store(true);
        if (client != nullptr) client->OnUploadStatus(5);
      } else if (client != nullptr) {
        client->OnDownloadStatus(3);
      }
      return;
    }
    case FileTransportCommand::kResultNotify:
    case FileTransportCommand::kProgressNotify:
      return;
    case FileTransportCommand::kUploadResponse: {
      auto response = std::dynamic_pointer_cast<SDK_FileTransport::FileUploadResponseMsg>(msg);
      if (response) DealFileUploadResponse(response);
      return;
    }
    case FileTransportCommand::kDownloadRequest: {
      auto offer = std::dynamic_pointer_cast<SDK_FileTransport::FileDownloadRequestMsg>(msg);
      if (!offer) return;
      {
        std::lock_guard<std::mutex> lock(listsMutex_);
        downloads_ = offer->files;
      }
      if (client != nullptr) client->OnDownloadOffer(offer->value1);
      return;
    }
    default:
      KEL_LOG(3) << "Unknown message received!Num=" << static_cast<char>(msg->command);
      return;
  }
}

void CurlFileUploadExecutor::DealFileUploadResponse(
    const std::shared_ptr<SDK_FileTransport::FileUploadResponseMsg>& msg) {
  KEL_LOG(1) << "cmd type:" << static_cast<char>(msg->group)
             << ",cmd num:" << static_cast<char>(msg->command) << ",result:" << msg->result;
  // One answer per request: an answer nobody asked for would send the last
  // file again, to wherever it names.
  if (!uploadPending_.exchange(false)) {
    KEL_LOG(2) << "upload answer ignored, no upload request is pending";
    return;
  }
  IKelMediaStreamPlayClient* client = Host();
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(listsMutex_);
    paths = paths_;
  }
  if (msg->result >= 101 && msg->result <= 103) {
    static const int kStatus[] = {1, 0, 2};
    if (client != nullptr) client->OnUploadStatus(kStatus[msg->result - 101]);
    TransferReport report;
    report.outcome = TransferReport::Outcome::kRefused;
    report.file = paths.empty() ? std::string() : paths.front();
    Report(report);
    return;
  }
  if (client != nullptr) client->OnUploadStarted();
  StartWorker([this, paths, token = msg->token, url = msg->url, key = msg->key] {
    UploadFiles(paths, token, url, key);
  });
}

// ---------------------------------------------------------------------------
// Upload

void CurlFileUploadExecutor::UploadFiles(std::vector<std::string> paths, std::string token,
                                         std::string url, std::string key) {
  TransferReport report;
  if (paths.empty()) {
    KEL_LOG(3) << "upload accepted but no file was offered";
    if (IKelMediaStreamPlayClient* client = Host()) client->OnUploadStatus(3);
    Report(report);
    return;
  }
  const std::string replacedUrl = FileTransferRules::ApplyServerAddress(url);
  const std::string path = paths.front();
  const std::string fileName = FileTransferRules::FileNameOf(path);

  report.file = path;
  long long size = 0;
  if (!FileSize(path, &size)) {
    KEL_LOG(3) << "can't open file...filename=" << path;
    if (IKelMediaStreamPlayClient* client = Host()) client->OnUploadStatus(3);
    Report(report);
    return;
  }
  report.bytes = size;

  // The token is a credential: it goes on the wire, never into the log.
  std::vector<std::string> headers;
  headers.push_back(HeaderLine("token: %s", FileTransferRules::StripWrapping(token)));
  KEL_LOG(2) << "token: ****";
  headers.push_back(HeaderLine("identifier: %s", Identifier()));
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
  const PutResult result = UploadPut(FileTransferRules::StripWrapping(replacedUrl), headers, key,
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
  } else if (std::remove(path.c_str()) == 0) {
    KEL_LOG(2) << "delete file success file:" << path;
  } else {
    KEL_LOG(3) << "delete file failed file:" << path;
  }
  report.outcome = confirmed                        ? TransferReport::Outcome::kDone
                   : result == PutResult::kAborted ? TransferReport::Outcome::kAborted
                                                    : TransferReport::Outcome::kFailed;
  Report(report);
}

CurlFileUploadExecutor::PutResult CurlFileUploadExecutor::UploadPut(
    const std::string& url, const std::vector<std::string>& headers, const std::string& key,
    const std::string& path, long long size, std::string* body, long long* dropped,
    long* status) {
  peerCancelled_.store(false);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    KEL_LOG(3) << "can't open file...filename=" << path;
    if (IKelMediaStreamPlayClient* client = Host()) client->OnUploadStatus(3);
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
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kUrlProtocols);
    // The POST fields go before upload mode: set after it they would turn
    // the request into a POST of the fields instead of the file.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, fields);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CurlFileUploadExecutor::progressCallback);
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
  IKelMediaStreamPlayClient* client = Host();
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

int CurlFileUploadExecutor::progressCallback(void* data, int64_t /*dltotal*/, int64_t /*dlnow*/,
                                             int64_t ultotal, int64_t ulnow) {
  auto* progress = static_cast<Progress*>(data);
  CurlFileUploadExecutor* self = progress->executor;
  if (ultotal == 0) {
    return self->Stopping() ? 1 : 0;
  }
  const int percent =
      progress->percent.Advance(static_cast<double>(ulnow), static_cast<double>(ultotal));
  if (percent >= 0) {
    KEL_LOG(2) << "progress=" << percent;
    if (IKelMediaStreamPlayClient* client = self->Host()) client->OnUploadProgress(percent);
  }
  return self->abort_.load() != 0 || self->Stopping() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Download

void CurlFileUploadExecutor::DownloadFilesToDir(std::string directory) {
  abort_.store(0);
  std::list<FileAttr> files;
  {
    std::lock_guard<std::mutex> lock(listsMutex_);
    files = downloads_;
  }
  size_t left = files.size();
  if (files.empty()) {
    TransferReport report;
    report.direction = TransferReport::Direction::kDownload;
    report.outcome = TransferReport::Outcome::kDone;
    report.passEnd = true;
    Report(report);
  }
  // Files are created relative to the folder as it is now.
  const KelFolder folder(directory);
  if (!folder.ok()) {
    KEL_LOG(3) << "the download folder " << directory
               << " cannot be opened: " << std::strerror(folder.openError());
  }
  for (const FileAttr& attr : files) {
    if (Stopping()) return;
    TransferReport report;
    report.direction = TransferReport::Direction::kDownload;
    report.passEnd = --left == 0;
    std::string localName;
    if (!FileTransferRules::LocalNameFor(attr.name, &localName)) {
      KEL_LOG(3) << "download refused, the offered name is not a file name: \"" << attr.name << "\"";
      if (IKelMediaStreamPlayClient* client = Host()) client->OnDownloadStatus(2);
      report.outcome = TransferReport::Outcome::kRefused;
      report.file = attr.name;
      Report(report);
      continue;
    }
    if (localName != attr.name) {
      KEL_LOG(2) << "offered name \"" << attr.name << "\" stored as \"" << localName << "\"";
    }
    const std::string url =
        FileTransferRules::DownloadUrl(attr.url, attr.name, Identifier(), attr.md5);
    // An offered size is what the user accepted; without one the ceiling holds.
    const long long limit = attr.size > 0 ? attr.size : TransferLimits::DownloadMaxBytes();

    DownloadTarget target;
    target.folder = &folder;
    target.name = localName;
    target.limit = limit;
    report.file = directory + "/" + localName;
    const auto started = std::chrono::steady_clock::now();
    const int got = DownloadFile(url.c_str(), &target);
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.httpStatus = target.httpStatus;
    if (!target.used.empty()) report.file = directory + "/" + target.used;
    const std::string localPath = report.file;
    if (got != 1) {
      KEL_LOG(1) << "downlad failed.";
      const bool aborted = abort_.load() != 0 && !target.overflow;
      if (IKelMediaStreamPlayClient* client = Host()) client->OnDownloadStatus(aborted ? 4 : 2);
      report.outcome = aborted ? TransferReport::Outcome::kAborted : TransferReport::Outcome::kFailed;
      Report(report);
      continue;
    }
    FileSize(localPath, &report.bytes);
    KEL_LOG(1) << "action status:" << attr.action;
    bool refused = false;
    if (attr.action == 2) {
      if (!Pause(unzipDelayMs_.load())) return;
      const UnzipResult unzipped = UnZipToDir(localPath, directory + "/");
      refused = unzipped == UnzipResult::kRefused;
      if (unzipped == UnzipResult::kDone) {
        KEL_LOG(1) << "unzip success";
      } else {
        KEL_LOG(1) << "unzip failed.";
      }
      if (folder.Remove(target.used)) {
        KEL_LOG(1) << "remove file success file:" << localPath;
      } else {
        KEL_LOG(3) << "remove file failed file:" << localPath;
      }
    } else if (attr.action == 3) {
      OpenWithShell(localPath, attr.mimeType);
    }
    IKelMediaStreamPlayClient* client = Host();
    if (refused) {
      // An archive refused as a bomb counts as a failed download.
      if (client != nullptr) client->OnDownloadStatus(2);
      report.outcome = TransferReport::Outcome::kFailed;
    } else {
      if (client != nullptr) client->OnDownloadFileDone();
      report.outcome = TransferReport::Outcome::kDone;
    }
    Report(report);
  }
}

void CurlFileUploadExecutor::OpenWithShell(const std::string& path, const std::string& mimeType) {
  // Opening a program or a script would run what the device sent.
  if (FileTransferRules::LooksRunnable(path, mimeType)) {
    KEL_LOG(2) << "not opened, the file is a program or a script (kept): " << path;
    return;
  }
  KelPlatform::Processes().ShellLaunch(L"", Widen(path), L"");
}

int CurlFileUploadExecutor::DownloadFile(const char* url, DownloadTarget* target) {
  const std::string replaced = FileTransferRules::ApplyServerAddress(url);
  const KelFolder& folder = *target->folder;
  KEL_LOG(1) << "download file start." << folder.path() << "/" << target->name;
  KEL_LOG(1) << replaced;
  Progress progress{this, {}};
  abort_.store(0);

  CurlGlobal::Lease lease;
  if (!lease.ok()) {
    KEL_LOG(1) << "download init libcurl failed.";
    return -1;
  }
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return -1;
  // A new file, never one already there nor through a link standing in its
  // place: a taken name becomes "name (1).ext".
  const int fd = folder.CreateUnique(target->name, &target->used);
  FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (file == nullptr) {
    KEL_LOG(3) << "cannot create " << folder.path() << "/" << target->name << ": "
               << std::strerror(errno);
    if (fd >= 0) {
      ::close(fd);
      folder.Remove(target->used);
    }
    target->used.clear();
    curl_easy_cleanup(curl);
    return -1;
  }
  const std::string localPath = folder.path() + "/" + target->used;
  if (target->used != target->name) {
    KEL_LOG(2) << target->name << " is already in " << folder.path() << ", stored as "
               << target->used;
  }
  const bool set = curl_easy_setopt(curl, CURLOPT_URL, replaced.c_str()) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kUrlProtocols) == CURLE_OK &&
                   curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kUrlProtocols) == CURLE_OK;
  curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE,
                   static_cast<curl_off_t>(kDownloadBytesPerSecond));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const bool setWriter =
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlFileUploadExecutor::DownloadWriteData) ==
      CURLE_OK;
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                   &CurlFileUploadExecutor::DownloadProgressCallback);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  DownloadSink sink{this, file, std::chrono::steady_clock::now(), target->limit};
  const bool setTarget = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (!set || !setWriter || !setTarget) {
    std::fclose(file);
    curl_easy_cleanup(curl);
    folder.Remove(target->used);
    return -1;
  }
  const CURLcode code = curl_easy_perform(curl);
  const bool closed = std::fclose(file) == 0;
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
    return -1;
  }
  KEL_LOG(1) << "download file end.";
  return 1;
}

int CurlFileUploadExecutor::DownloadProgressCallback(void* data, int64_t dltotal, int64_t dlnow,
                                                     int64_t /*ultotal*/, int64_t /*ulnow*/) {
  auto* progress = static_cast<Progress*>(data);
  CurlFileUploadExecutor* self = progress->executor;
  if (dltotal == 0) {
    return self->Stopping() ? 1 : 0;
  }
  const int percent =
      progress->percent.Advance(static_cast<double>(dlnow), static_cast<double>(dltotal));
  if (percent >= 0) {
    KEL_LOG(2) << "Download progress=" << percent;
    if (IKelMediaStreamPlayClient* client = self->Host()) client->OnDownloadProgress(percent);
  }
  return self->abort_.load() != 0 || self->Stopping() ? 1 : 0;
}

size_t CurlFileUploadExecutor::DownloadWriteData(char* data, size_t size, size_t count,
                                                 void* target) {
  auto* sink = static_cast<DownloadSink*>(target);
  if (static_cast<long long>(size * count) > sink->limit - sink->received) {
    sink->overflow = true;
    return 0;  // fails the transfer
  }
  const size_t written = std::fwrite(data, size, count, sink->file) * size;
  // libcurl's own limit lets the first megabyte or so through at full speed
  // (it averages over seconds and reads many buffers in one go), so a small
  // file would not be limited at all. Pacing each write from the first byte
  // holds the rate for every size.
  sink->received += static_cast<long long>(written);
  const auto due = sink->start + std::chrono::microseconds(sink->received * 1000000LL /
                                                           kDownloadBytesPerSecond);
  if (due > std::chrono::steady_clock::now()) sink->executor->PauseUntil(due);
  return written;
}

CurlFileUploadExecutor::UnzipResult CurlFileUploadExecutor::UnZipToDir(std::string zipPath,
                                                                      std::string destination) {
  KEL_LOG(1) << zipPath << " unzip to " << destination;
  zipper::Unzipper unzipper(zipPath, "");
  if (!unzipper.ok()) {
    KEL_LOG(1) << "unzip exception " << unzipper.error();
    return UnzipResult::kFailed;
  }
  zipper::Unzipper::Limits limits;
  limits.maxBytes = TransferLimits::UnzipMaxBytes();
  limits.maxEntries = TransferLimits::UnzipMaxEntries();
  unzipper.setLimits(limits);
  unzipper.extract(destination, false);
  const bool refused = unzipper.refused();
  unzipper.close();
  if (refused) {
    KEL_LOG(3) << zipPath << " not extracted: " << unzipper.error();
    return UnzipResult::kRefused;
  }
  KEL_LOG(1) << "unzip end ";
  return UnzipResult::kDone;
}
