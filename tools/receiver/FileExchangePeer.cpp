#include "tools/receiver/FileExchangePeer.h"

#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "frame/message/MessageRegistry.h"
#include "tools/receiver/ReceiverEmulator.h"

using namespace SDK_FileTransport;

FileExchangePeer::FileExchangePeer(ReceiverEmulator& emulator) : emulator_(emulator) {}

void FileExchangePeer::AnswerUploads(int32_t result, const std::string& token,
                                     const std::string& url, const std::string& key) {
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
  offer->value1 = count;
  offer->files = files;
  return emulator_.Send(offer);
}

bool FileExchangePeer::SendControl(int32_t command) {
  auto control = std::make_shared<FileTransportControlMsg>();
  control->group = MessageGroup::kFileTransport;
  control->SDK_Message::MessageHeader::command = FileTransportCommand::kControl;
  control->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  control->command = command;
  return emulator_.Send(control);
}

std::shared_ptr<FileUploadRequestMsg> FileExchangePeer::WaitForUploadRequest(int timeoutMs) {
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
  return control ? control->command : -1;
}
