/*
 * Plays the receiver's part in a file exchange on top of an emulator: it installs responders for
 * upload requests, sends download offers and control messages, and waits for the replies. Real
 * transfers need OpenHttpServer first, because AcceptUploadsOverHttp and ServeDownload do nothing
 * without http_. For a download, ServeDownload registers the file with the server and fills a
 * FileAttr, which the caller then passes to MakeDownloadOffer or OfferDownloads. AnswerUploads
 * needs no server and sends fixed texts.
 */
#include "tools/receiver/FileExchangePeer.h"

#include <cstdio>
#include <random>
#include <vector>

#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "kelcast/message/MessageRegistry.h"
#include "tools/receiver/HttpFileServer.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "transfer/MD5.h"

namespace kelcast {

using namespace SDK_FileTransport;

namespace {

// Builds 24 hex digits of 4 random bits each, 96 bits in all, so two requests are very unlikely to
// get the same token.
std::string RandomToken() {
  std::random_device random;
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 24; ++i) token += kHex[random() % 16];
  return token;
}

// The same letters the PC keeps in a URL: letters, digits, "-", "_", ".", "~".
std::string UrlPathEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: as a signed char, a byte such as 0xC3 would be negative and its
  // shift would index outside kHex. Here it gives digits 12 and 3, so "%C3", and a space (0x20)
  // becomes "%20". A slash is escaped too.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

FileExchangePeer::FileExchangePeer(ReceiverEmulator& emulator) : emulator_(emulator) {}

FileExchangePeer::~FileExchangePeer() {
  // The installed responder may still share the server, so dropping http_ alone would not stop it.
  if (http_) http_->Shutdown();
}

bool FileExchangePeer::OpenHttpServer() {
  if (http_) return true;
  auto http = std::make_shared<HttpFileServer>();
  if (!http->Start()) return false;
  // Kept only after a successful start, so after a failure http_ stays empty and a later call can
  // try again.
  http_ = std::move(http);
  return true;
}

void FileExchangePeer::AcceptUploadsOverHttp() {
  // The responder captures this shared pointer and not the peer, so it can still run after the
  // peer is gone.
  std::shared_ptr<HttpFileServer> http = http_;
  if (!http) return;
  emulator_.SetResponder(
      MessageGroup::kFileTransport, FileTransportCommand::kUploadRequest,
      [http](const ReceiverEmulator::Message& request) {
        const std::string token = RandomToken();
        const std::string target = http->AddUploadTarget(token);
        auto answer = std::make_shared<FileUploadResponseMsg>();
        answer->group = MessageGroup::kFileTransport;
        answer->command = FileTransportCommand::kUploadResponse;
        // The answer repeats the request's sequence number, where offers and control messages draw
        // a new one, to tie it to that request.
        answer->sequence = request->sequence;
        answer->result = 100;
        answer->token = Wrap(token);
        answer->url = Wrap("http://127.0.0.1:" + std::to_string(http->Port()) + target);
        answer->key = "kelcast";
        return std::vector<ReceiverEmulator::Message>{answer};
      });
}

bool FileExchangePeer::ServeDownload(const std::string& path, int32_t action, FileAttr* attr) {
  if (!http_) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    KEL_LOG(3) << "cannot read " << path << " to offer it";
    return false;
  }
  MD5 md5;
  // Reading in pieces keeps a large file out of memory: 100000 bytes are hashed as 65536 and then
  // 34464.
  std::vector<char> chunk(64 * 1024);
  long long size = 0;
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
    md5.update(chunk.data(), static_cast<unsigned>(n));
    size += static_cast<long long>(n);
  }
  // fread returns 0 both at the end and on an error, so ferror tells them apart and has to be
  // asked before fclose. Every failure returns before attr is touched.
  const bool readAll = std::ferror(file) == 0;
  std::fclose(file);
  if (!readAll) return false;
  // For "/tmp/a b.pdf" the name is "a b.pdf" and the target "/files/a%20b.pdf"; the name itself
  // stays unescaped in the offer.
  const size_t slash = path.find_last_of('/');
  attr->name = slash == std::string::npos ? path : path.substr(slash + 1);
  attr->size = size;
  attr->mimeType = "application/octet-stream";
  attr->md5 = md5.toString();
  const std::string target = "/files/" + UrlPathEncode(attr->name);
  attr->url = "http://127.0.0.1:" + std::to_string(http_->Port()) + target;
  attr->action = action;
  attr->value2 = 0;
  // The target is registered before the caller has the URL to offer, so the server knows it when a
  // request comes.
  http_->AddDownload(target, path, attr->md5);
  return true;
}

std::shared_ptr<FileDownloadRequestMsg> FileExchangePeer::MakeDownloadOffer(
    const std::list<FileAttr>& files) {
  auto offer = std::make_shared<FileDownloadRequestMsg>();
  offer->group = MessageGroup::kFileTransport;
  offer->command = FileTransportCommand::kDownloadRequest;
  offer->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  offer->value1 = static_cast<int32_t>(files.size());
  offer->value2 = 0;
  // Two files of 1000 and 2500 bytes give value1 = 2 and value2 = 3500; an empty list gives 0 for
  // both.
  for (const FileAttr& file : files) offer->value2 += file.size;
  offer->files = files;
  return offer;
}

void FileExchangePeer::AnswerUploads(int32_t result, const std::string& token,
                                     const std::string& url, const std::string& key) {
  // The responder runs after this call has returned, so it captures copies of the result and the
  // three texts, not references to the caller's strings.
  emulator_.SetResponder(
      MessageGroup::kFileTransport, FileTransportCommand::kUploadRequest,
      [=](const ReceiverEmulator::Message& request) {
        auto answer = std::make_shared<FileUploadResponseMsg>();
        answer->group = MessageGroup::kFileTransport;
        answer->command = FileTransportCommand::kUploadResponse;
        answer->sequence = request->sequence;
        answer->result = result;
        answer->token = token;
        answer->url = url;
        answer->key = key;
        return std::vector<ReceiverEmulator::Message>{answer};
      });
}

bool FileExchangePeer::OfferDownloads(const std::list<FileAttr>& files, int32_t count) {
  auto offer = std::make_shared<FileDownloadRequestMsg>();
  offer->group = MessageGroup::kFileTransport;
  offer->command = FileTransportCommand::kDownloadRequest;
  offer->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  // The count is sent as given, without comparing it to files.size(), so an offer can state a
  // number that does not match its list. Unlike MakeDownloadOffer, this leaves value2 at the
  // message's default.
  offer->value1 = count;
  offer->files = files;
  return emulator_.Send(offer);
}

bool FileExchangePeer::SendControl(int32_t command) {
  auto control = std::make_shared<FileTransportControlMsg>();
  control->group = MessageGroup::kFileTransport;
  // The message has a command of its own that hides the header's. Without the qualified name, both
  // assignments would hit the same field and the header would not be marked as a control message.
  control->SDK_Message::MessageHeader::command = FileTransportCommand::kControl;
  control->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  control->command = command;
  return emulator_.Send(control);
}

std::shared_ptr<FileUploadRequestMsg> FileExchangePeer::WaitForUploadRequest(int timeoutMs) {
  // A message of another type makes the cast give null, which the caller cannot tell from a
  // time-out.
  return std::dynamic_pointer_cast<FileUploadRequestMsg>(emulator_.WaitFor(
      MessageGroup::kFileTransport, FileTransportCommand::kUploadRequest, timeoutMs));
}

int FileExchangePeer::WaitForDownloadAnswer(int timeoutMs) {
  auto answer = std::dynamic_pointer_cast<FileDownloadResponseMsg>(emulator_.WaitFor(
      MessageGroup::kFileTransport, FileTransportCommand::kDownloadAnswer, timeoutMs));
  return answer ? answer->answer : -1;
}

int FileExchangePeer::WaitForControl(int timeoutMs) {
  auto control = std::dynamic_pointer_cast<FileTransportControlMsg>(emulator_.WaitFor(
      MessageGroup::kFileTransport, FileTransportCommand::kControl, timeoutMs));
  // Reads the message's own command, not the header's, which was already matched as kControl by
  // the wait.
  return control ? control->command : -1;
}

}  // namespace kelcast
