// The receiver's side of the HTTP file exchange (group 20), on a
// ReceiverEmulator: answers the PC's upload requests, offers downloads, sends
// control messages and waits for the PC's answers. With its own HTTP server
// (OpenHttpServer) it takes the uploads it accepts and serves the files it
// offers, so a whole exchange runs against it.
//
// The device wraps the token and URL texts it sends in a double quote before
// and a double quote and a line feed after; Wrap does the same. Any thread may
// call; the emulator must outlive the peer. The answers installed here keep
// the HTTP server alive for as long as the emulator holds them.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "kelcast/message/SdkFileTransport.h"

namespace kelcast {

class HttpFileServer;
class ReceiverEmulator;

class FileExchangePeer {
 public:
  explicit FileExchangePeer(ReceiverEmulator& emulator);
  ~FileExchangePeer();
  FileExchangePeer(const FileExchangePeer&) = delete;
  FileExchangePeer& operator=(const FileExchangePeer&) = delete;

  static std::string Wrap(const std::string& text) { return "\"" + text + "\"\n"; }

  // Answers every upload request (command 1) with a FileUploadResponseMsg
  // (command 101) carrying `result` and the texts exactly as given.
  void AnswerUploads(int32_t result, const std::string& token, const std::string& url,
                     const std::string& key);
  // Starts the HTTP server on 127.0.0.1; false (logged) when it cannot listen.
  [[nodiscard]] bool OpenHttpServer();
  HttpFileServer* Http() { return http_.get(); }
  // Answers every upload request with acceptance (100), a fresh token and an
  // upload target of the HTTP server (one PUT each). After OpenHttpServer.
  void AcceptUploadsOverHttp();
  // Serves the file at `path` over HTTP and describes it for an offer (name,
  // size, the content's MD5 as the identifying text, its URL, `action`);
  // false when it cannot be read. After OpenHttpServer.
  bool ServeDownload(const std::string& path, int32_t action, SDK_FileTransport::FileAttr* attr);
  // The download offer (command 102) of `files`, counted in its leading field
  // and totalled in bytes in the second.
  static std::shared_ptr<SDK_FileTransport::FileDownloadRequestMsg> MakeDownloadOffer(
      const std::list<SDK_FileTransport::FileAttr>& files);
  // Offers `files` for download (command 102) with `count` as its leading field.
  bool OfferDownloads(const std::list<SDK_FileTransport::FileAttr>& files, int32_t count);
  // A FileTransportControlMsg (command 2); `command` 1 cancels the upload.
  bool SendControl(int32_t command);

  // The PC's next upload request; null on time-out.
  std::shared_ptr<SDK_FileTransport::FileUploadRequestMsg> WaitForUploadRequest(int timeoutMs);
  // The PC's next answer to an offer (100 accepts, 101 refuses); -1 on time-out.
  int WaitForDownloadAnswer(int timeoutMs);
  // The `command` of the PC's next control message; -1 on time-out.
  int WaitForControl(int timeoutMs);

 private:
  ReceiverEmulator& emulator_;
  std::shared_ptr<HttpFileServer> http_;  // shared with the upload answers
};

}  // namespace kelcast
