// The receiver's side of the HTTP file exchange (group 20), on a
// ReceiverEmulator: answers the PC's upload requests, offers downloads, sends
// control messages and waits for the PC's answers.
//
// The device wraps the token and URL texts it sends in a double quote before
// and a double quote and a line feed after; Wrap does the same. Any thread may
// call; the emulator must outlive the peer.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "frame/message/SdkFileTransport.h"

class ReceiverEmulator;

class FileExchangePeer {
 public:
  explicit FileExchangePeer(ReceiverEmulator& emulator);

  static std::string Wrap(const std::string& text) { return "\"" + text + "\"\n"; }

  // Answers every upload request (command 1) with a FileUploadResponseMsg
  // (command 101) carrying `result` and the texts exactly as given.
  void AnswerUploads(int32_t result, const std::string& token, const std::string& url,
                     const std::string& key);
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
};
