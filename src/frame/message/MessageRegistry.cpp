/*
 * Maps a message's group and command to the class that holds it and makes empty objects of that
 * class. One fixed table drives the lookups: Find scans it from the top, Create calls the factory
 * of the row found, and HasBody compares that factory with the plain header's. For the control
 * group CreateForDatagram leaves the table aside and picks the class by body size. Row order is
 * part of the logic, because the wide control range at the end must lose to the exact rows above
 * it.
 */
#include "kelcast/message/MessageRegistry.h"

#include "frame/message/MessageBodyWriter.h"

#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkByod.h"
#include "kelcast/message/SdkControl.h"
#include "kelcast/message/SdkDesktop.h"
#include "kelcast/message/SdkDocFile.h"
#include "kelcast/message/SdkFileTransport.h"
#include "kelcast/message/SdkSession.h"

namespace kelcast {

namespace {

using SDK_Message::MessageHeader;

// Used as a plain function pointer in the rows. Each class has its own instantiation, so the
// pointer also identifies the class, which HasBody relies on. T needs a default constructor and
// must derive from MessageHeader.
template <class T>
std::shared_ptr<MessageHeader> Make() {
  return std::make_shared<T>();
}

// Same text as MessageHeader::ClassName returns; keep the two equal.
constexpr const char* kHeader = "SDK_Message::MessageHeader";

// One command per row, so the first and last command are the same number. #Class turns the
// argument into the name text, so spell it with its namespace: SDK_Byod and SDK_Session both have
// a DeviceRequestMessage.
#define ROW(group, command, Class) \
  { group, command, command, #Class, &Make<Class> }
// A known command without a body. Such rows also keep control commands 2 and 81 from reaching the
// range row, which would make them a CoordinateMessage.
#define HEADER_ROW(group, command) \
  { group, command, command, kHeader, &Make<MessageHeader> }

namespace G = MessageGroup;
namespace F = FileTransportCommand;

const std::vector<MessageRegistry::Entry>& Table() {
  // Built once, on the first call, and constant from then on. The pointers that Find returns point
  // into this vector.
  static const std::vector<MessageRegistry::Entry> rows = {
      // Session: sent by the casting service.
      ROW(G::kSession, 5, SDK_Session::FullScreenMessage),
      ROW(G::kSession, 66, SDK_Session::FlexibleMessage),

      // Remote control and the reverse screen's stop.
      ROW(G::kControl, 1, SDK_Control::ControlRequestMessage),
      HEADER_ROW(G::kControl, 2),                            // stop the reverse screen
      ROW(G::kControl, 29, SDK_Control::CoordinateMessage),  // wheel
      ROW(G::kControl, 30, SDK_Control::KeyboardMessage),
      HEADER_ROW(G::kControl, 81),  // keep-alive datagram
      ROW(G::kControl, 101, SDK_Control::SocketPortMessage),
      HEADER_ROW(G::kControl, 102),

      // Reverse screen.
      ROW(G::kDesktop, 1, SDK_Desktop::RDRequestMessage),
      ROW(G::kDesktop, 2, SDK_Desktop::CastStartMessage),
      HEADER_ROW(G::kDesktop, 3),
      HEADER_ROW(G::kDesktop, 5),  // mark state cancelled
      ROW(G::kDesktop, 101, SDK_Desktop::RDResponseMessage),
      ROW(G::kDesktop, 103, SDK_Message::CloseResponseMessage),

      // Casting: the PC's requests, then the receiver's answers and orders.
      ROW(G::kAVStream, 2, SDK_AVStream::DisplayModeMessage),
      HEADER_ROW(G::kAVStream, 3),  // end of pushing
      ROW(G::kAVStream, 4, SDK_AVStream::DisplayDirectionMessage),
      ROW(G::kAVStream, 6, SDK_AVStream::TouchRequestMessage),
      ROW(G::kAVStream, 7, SDK_AVStream::RatioRequestMessage),
      ROW(G::kAVStream, 9, SDK_AVStream::PptStatusMessage),
      ROW(G::kAVStream, 12, SDK_AVStream::CtcpPortMessage),
      HEADER_ROW(G::kAVStream, 101),  // cast the desktop
      ROW(G::kAVStream, 102, SDK_AVStream::MediaPortMessage),
      ROW(G::kAVStream, 103, SDK_Message::CloseResponseMessage),
      ROW(G::kAVStream, 105, SDK_AVStream::DisplaySizeMessage),
      ROW(G::kAVStream, 106, SDK_AVStream::TouchbackPortMessage),
      HEADER_ROW(G::kAVStream, 108),  // on-screen keyboard
      ROW(G::kAVStream, 110, SDK_AVStream::PptOperateMessage),
      ROW(G::kAVStream, 111, SDK_AVStream::PreviewDisplayModeMessage),
      HEADER_ROW(G::kAVStream, 112),  // release everything
      HEADER_ROW(G::kAVStream, 113),  // key frame

      // Documents: the PC's answer and the receiver's offer.
      ROW(G::kDocFile, 5, SDK_DocFile::DLFileTransferMessage),
      ROW(G::kDocFile, 105, SDK_DocFile::DLFileTransferMessage),

      // BYOD.
      ROW(G::kByod, 1, SDK_Byod::DeviceRequestMessage),
      ROW(G::kByod, 2, SDK_Byod::StartRequestMessage),
      ROW(G::kByod, 4, SDK_Byod::ControlResponseMessage),
      ROW(G::kByod, 101, SDK_Byod::DeviceResponseMessage),
      ROW(G::kByod, 103, SDK_Byod::VerificationResponseMessage),
      ROW(G::kByod, 104, SDK_Byod::ControlRequestMessage),

      // File transport.
      ROW(G::kFileTransport, F::kUploadRequest, SDK_FileTransport::FileUploadRequestMsg),
      ROW(G::kFileTransport, F::kControl, SDK_FileTransport::FileTransportControlMsg),
      ROW(G::kFileTransport, F::kResultNotify, SDK_FileTransport::FileTransportResultNotifyMsg),
      ROW(G::kFileTransport, F::kDownloadAnswer, SDK_FileTransport::FileDownloadResponseMsg),
      ROW(G::kFileTransport, F::kProgressNotify, SDK_FileTransport::FileProgressNotifyMsg),
      ROW(G::kFileTransport, F::kUploadResponse, SDK_FileTransport::FileUploadResponseMsg),
      ROW(G::kFileTransport, F::kDownloadRequest, SDK_FileTransport::FileDownloadRequestMsg),

      // Ranges last. Mouse datagrams use the caller's action code as the
      // command; every group-3 code below the answers is one.
      {G::kControl, 0, 100, "SDK_Control::CoordinateMessage",
       &Make<SDK_Control::CoordinateMessage>},
  };
  return rows;
}

#undef ROW
#undef HEADER_ROW

}  // namespace

const std::vector<MessageRegistry::Entry>& MessageRegistry::Entries() { return Table(); }

// Returns the first row that matches, or null for an unknown pair.
const MessageRegistry::Entry* MessageRegistry::Find(uint8_t group, uint8_t command) {
  for (const Entry& entry : Table()) {
    // Both ends are inclusive. Control command 30 stops at the keyboard row, 50 and 100 fall to
    // the range row, and 103 matches nothing.
    if (entry.group == group && entry.firstCommand <= command && command <= entry.lastCommand) {
      return &entry;
    }
  }
  return nullptr;
}

std::shared_ptr<MessageHeader> MessageRegistry::Create(uint8_t group, uint8_t command) {
  const Entry* entry = Find(group, command);
  // An unknown pair still gives an object, a bare header without body fields, so callers need no
  // null check.
  std::shared_ptr<MessageHeader> message =
      entry != nullptr ? entry->create() : std::make_shared<MessageHeader>();
  // The factory is not told the command, and the range row serves many of them, so both numbers
  // are set here.
  message->group = group;
  message->command = command;
  return message;
}

std::shared_ptr<MessageHeader> MessageRegistry::CreateForDatagram(uint8_t group, uint8_t command,
                                                                 size_t bodySize) {
  if (group != MessageGroup::kControl) return Create(group, command);
  // Measured once by writing a default message into a scratch vector, so the size follows
  // KeyboardMessage::VisitBody by itself. It fits other keyboard messages only while their fields
  // have a fixed width.
  static const size_t keyboardBodySize = [] {
    std::vector<uint8_t> bytes;
    MessageBodyWriter writer(bytes);
    SDK_Control::KeyboardMessage().VisitBody(writer);
    return bytes.size();
  }();
  constexpr uint8_t kKeyboardCommand = 30;
  std::shared_ptr<MessageHeader> message;
  if (bodySize == 0) {
    message = std::make_shared<MessageHeader>();
  } else if (command == kKeyboardCommand && bodySize == keyboardBodySize) {
    // A mouse action code may also be 30, so the command alone does not prove a keyboard message;
    // the size must match too.
    message = std::make_shared<SDK_Control::KeyboardMessage>();
  } else {
    // Takes every other non-empty body, including commands above 100, for which the table has no
    // range.
    message = std::make_shared<SDK_Control::CoordinateMessage>();
  }
  message->group = group;
  message->command = command;
  return message;
}

// False for the header-only rows and also for unknown pairs, so false does not mean that the
// command is known.
bool MessageRegistry::HasBody(uint8_t group, uint8_t command) {
  const Entry* entry = Find(group, command);
  return entry != nullptr && entry->create != &Make<MessageHeader>;
}

}  // namespace kelcast
