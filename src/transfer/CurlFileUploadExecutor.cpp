/*
 * Drives both directions as a request and an answer. TransferFileRequest stores the paths and
 * raises uploadPending_ before it sends; TryParse later hands the device's answer to
 * DealFileUploadResponse, which lowers that flag and either tells the host of a refusal or starts
 * the upload worker. An offer goes the other way: TryParse replaces downloads_, the host decides,
 * and StartDownloadFile answers and starts the download worker. The stored lists are copied under
 * listsMutex_, so a worker never iterates one that a new message may replace.
 */
#include "transfer/CurlFileUploadExecutor.h"

#include "frame/KelLog.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

using SDK_FileTransport::FileAttr;

std::unique_ptr<IFileUploadExecutor> CreateFileUploadExecutor(ExecutorType /*type*/) {
  return std::make_unique<CurlFileUploadExecutor>();
}

CurlFileUploadExecutor::CurlFileUploadExecutor() = default;

// Stop comes before the members go: the workers capture this and use upload_ and download_, which
// would otherwise be destroyed under them.
CurlFileUploadExecutor::~CurlFileUploadExecutor() { context_.Stop(); }

void CurlFileUploadExecutor::RegisterControllerAndPlaySession(IKelMediaStreamPlayClient* client,
                                                              KelMediaPlaySession* session) {
  context_.Register(client, session);
}

std::list<FileAttr> CurlFileUploadExecutor::OfferedFiles() {
  std::lock_guard<std::mutex> lock(listsMutex_);
  return downloads_;
}

// ---------------------------------------------------------------------------
// Operations

bool CurlFileUploadExecutor::TransferFileRequest(const std::vector<std::string>& paths) {
  {
    std::lock_guard<std::mutex> lock(listsMutex_);
    paths_ = paths;
  }
  // Describing the files includes their MD5, so it happens outside the lock.
  std::vector<FileAttr> files = CurlFileUpload::FilesAttr(paths);
  // An abort left from an earlier transfer would otherwise still hold for this upload.
  context_.ClearAbort();
  KelMediaPlaySession* session = context_.Session();
  if (session == nullptr) {
    KEL_LOG(3) << "no session registered, the upload request is not sent";
    return true;
  }
  // Pending before it goes out: the answer may arrive before the send returns.
  uploadPending_.store(true);
  session->SendUploadRequest(files);
  return true;
}

bool CurlFileUploadExecutor::EndTransferFileRequest() {
  KelMediaPlaySession* session = context_.Session();
  if (session == nullptr) {
    return false;
  }
  session->EndUpload();
  // Lowered before the abort, so an answer that comes after this is dropped and starts no upload.
  uploadPending_.store(false);
  // The flag belongs to the shared context, so a download under way sees it too.
  context_.Abort();
  return true;
}

bool CurlFileUploadExecutor::EndTransferProcess() { return EndTransferFileRequest(); }

void CurlFileUploadExecutor::StartDownloadFile(std::string directory) {
  KelMediaPlaySession* session = context_.Session();
  if (session != nullptr) {
    session->AnswerDownloadOffer(100);
  }
  // The offer is read when the worker runs, not here: one that arrives in between is the one
  // fetched.
  context_.StartWorker([this, directory] { download_.Run(OfferedFiles(), directory); });
}

void CurlFileUploadExecutor::RejectDownloadFile() {
  KelMediaPlaySession* session = context_.Session();
  if (session != nullptr) session->AnswerDownloadOffer(101);
}

void CurlFileUploadExecutor::EndDownloadProcess() {
  KelMediaPlaySession* session = context_.Session();
  if (session != nullptr) session->EndDownload();
}

// ---------------------------------------------------------------------------
// Messages

void CurlFileUploadExecutor::TryParse(std::shared_ptr<SDK_Message::MessageHeader> msg) {
  if (!msg) return;
  KEL_LOG(1) << "cmd type:" << static_cast<int>(msg->group)
             << ",cmd num:" << static_cast<int>(msg->command);
  IKelMediaStreamPlayClient* client = context_.Host();
  switch (static_cast<int8_t>(msg->command)) {
    case FileTransportCommand::kControl: {
      auto control = std::dynamic_pointer_cast<SDK_FileTransport::FileTransportControlMsg>(msg);
      if (!control) return;
      if (control->command == 1) {
        upload_.NotePeerCancelled();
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
        // Stored before the host is told, since it may accept from inside the callback; the lock
        // ends first, so the callback does not run under it.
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

// Takes the pending flag with one exchange, so two answers arriving together start at most one
// upload.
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
  IKelMediaStreamPlayClient* client = context_.Host();
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(listsMutex_);
    paths = paths_;
  }
  if (msg->result >= 101 && msg->result <= 103) {
    // Indexed by result - 101: 101 gives 1, 102 gives 0, 103 gives 2. Any other result, 100 for
    // instance, goes on to the upload below.
    static const int kStatus[] = {1, 0, 2};
    if (client != nullptr) client->OnUploadStatus(kStatus[msg->result - 101]);
    TransferReport report;
    report.outcome = TransferReport::Outcome::kRefused;
    report.file = paths.empty() ? std::string() : paths.front();
    context_.Report(report);
    return;
  }
  if (client != nullptr) client->OnUploadStarted();
  // The paths and the answer's fields are copied into the worker, which may outlive this call.
  context_.StartWorker([this, paths, token = msg->token, url = msg->url, key = msg->key] {
    upload_.Run(paths, token, url, key);
  });
}

}  // namespace kelcast
