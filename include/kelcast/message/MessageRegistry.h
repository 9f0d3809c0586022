// Which message class travels under each (group, command).
//
// The parser builds the registered class for a received code and reads its
// body; the receiver emulator builds the class it is told to send. A code
// with no row, or a header-only row, is a plain SDK_Message::MessageHeader.
//
// Group codes (the one table of them; services never look at the group, the
// host routes by it):
//
//   group  constant                     namespace            traffic
//   1      MessageGroup::kSession       SDK_Session          full screen, mirror status
//   3      MessageGroup::kControl       SDK_Control          remote control, reverse screen stop
//   4      MessageGroup::kDesktop       SDK_Desktop          reverse screen
//   6      MessageGroup::kAVStream      SDK_AVStream         casting requests and answers
//   11     MessageGroup::kDocFile       SDK_DocFile          document offers and answers
//   18     MessageGroup::kByod          SDK_Byod             device list, BYOD streams
//   20     MessageGroup::kFileTransport SDK_FileTransport    HTTP upload and download
//
// The rows themselves are in MessageRegistry.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kelcast/KelExport.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

namespace MessageGroup {
constexpr uint8_t kSession = 1;
constexpr uint8_t kControl = 3;
constexpr uint8_t kDesktop = 4;
constexpr uint8_t kAVStream = 6;
constexpr uint8_t kDocFile = 11;
constexpr uint8_t kByod = 18;
constexpr uint8_t kFileTransport = 20;
}  // namespace MessageGroup

// Commands of group 20. The PC's requests sit below 100, the receiver's
// answers and offers from 101; the receiver's notices use 3 and 30.
namespace FileTransportCommand {
constexpr uint8_t kUploadRequest = 1;      // FileUploadRequestMsg, PC -> receiver
constexpr uint8_t kControl = 2;            // FileTransportControlMsg, both ways (end, cancel)
constexpr uint8_t kResultNotify = 3;       // FileTransportResultNotifyMsg
constexpr uint8_t kDownloadAnswer = 4;     // FileDownloadResponseMsg, PC -> receiver (100/101)
constexpr uint8_t kProgressNotify = 30;    // FileProgressNotifyMsg
constexpr uint8_t kUploadResponse = 101;   // FileUploadResponseMsg
constexpr uint8_t kDownloadRequest = 102;  // FileDownloadRequestMsg (an offer)
}  // namespace FileTransportCommand

class KELCAST_API MessageRegistry {
 public:
  using Factory = std::shared_ptr<SDK_Message::MessageHeader> (*)();

  // One row: commands firstCommand..lastCommand of `group` carry `className`.
  struct Entry {
    uint8_t group;
    uint8_t firstCommand;
    uint8_t lastCommand;
    const char* className;  // as ClassName() returns it
    Factory create;
  };

  // The first row matching (group, command), or null. Single-code rows come
  // before ranges, so a range only fills the codes nobody else claims.
  static const Entry* Find(uint8_t group, uint8_t command);

  // A new message of the class registered for (group, command), or a plain
  // MessageHeader when there is none, with `group` and `command` set and
  // every other field as constructed.
  static std::shared_ptr<SDK_Message::MessageHeader> Create(uint8_t group, uint8_t command);

  // The class of a UDP datagram (the remote control's channel) with `bodySize`
  // body bytes. Mouse datagrams carry the caller's action code as their
  // command, so codes that mean another class on the control connection (1,
  // 2, 30, 81, ...) are mouse messages here too. In group 3: no body is a
  // plain MessageHeader (the keep-alive, 81), command 30 with a body the size
  // of a KeyboardMessage's is a KeyboardMessage, and any other body is a
  // CoordinateMessage whatever the command. Other groups: as Create.
  static std::shared_ptr<SDK_Message::MessageHeader> CreateForDatagram(uint8_t group,
                                                                       uint8_t command,
                                                                       size_t bodySize);

  // True when (group, command) carries a body, i.e. its class is not a plain
  // MessageHeader.
  static bool HasBody(uint8_t group, uint8_t command);

  static const std::vector<Entry>& Entries();

  MessageRegistry() = delete;
};

}  // namespace kelcast
