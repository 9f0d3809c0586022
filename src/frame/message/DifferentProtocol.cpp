/*
 * Turns message objects into bytes and back: magic, header fields with one string, a body length,
 * then the body. The message's VisitBody handles the body in both directions, writing or reading
 * according to the visitor it is given. Serialize puts zeros where the lengths go and patches them
 * once the sizes are known. Parse and ParseInto check the header first, then copy it into a
 * message and let that message read its body; a failure logs one warning and gives null or false.
 */
#include "kelcast/message/DifferentProtocol.h"

#include <string>
#include <typeinfo>
#include <vector>

#include "frame/ByteOrder.h"
#include "frame/KelLog.h"
#include "frame/message/MessageBodyReader.h"
#include "frame/message/MessageBodyWriter.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/MessageWire.h"

namespace kelcast {

using SDK_Message::MessageHeader;

namespace {

// Holds the decoded header apart from the message, so no message is created or changed until the
// header has passed its checks.
struct Header {
  uint8_t version = 0;
  uint8_t group = 0;
  uint8_t command = 0;
  uint32_t sequence = 0;
  uint32_t headerArg0 = 0;
  uint32_t headerArg1 = 0;
  std::string headerText;
  uint32_t bodyLength = 0;
};

// Reads and checks everything up to the body. Empty result: fine.
std::string ReadHeader(MessageBodyReader& reader, size_t size, Header& header) {
  // The smallest message is 25 bytes: 2 magic, 3 single-byte fields, three 4-byte numbers, the
  // 4-byte length of an empty headerText and the 4-byte body length.
  if (size < MessageWire::kMinMessageSize) return "shorter than a header";
  if (size > MessageWire::kMaxMessageSize) return "longer than 16 MiB";
  uint8_t magic0 = 0;
  uint8_t magic1 = 0;
  reader.GetU8("magic", magic0);
  reader.GetU8("magic", magic1);
  if (magic0 != MessageWire::kMagic0 || magic1 != MessageWire::kMagic1) return "bad magic";
  reader.GetU8("version", header.version);
  reader.GetU8("group", header.group);
  reader.GetU8("command", header.command);
  reader.GetU32("sequence", header.sequence);
  reader.GetU32("headerArg0", header.headerArg0);
  reader.GetU32("headerArg1", header.headerArg1);
  reader.GetString("headerText", header.headerText);
  reader.GetU32("body length", header.bodyLength);
  // The reads above need no checks of their own: after the first failure the reader ignores the
  // rest and keeps that reason.
  if (reader.Failed()) return reader.Error();
  // The body must fill the remainder exactly. With 10 bytes left, a body length of 12 is refused
  // here and one of 8 on the next line.
  if (header.bodyLength > reader.Remaining()) return "body length past the end";
  if (header.bodyLength < reader.Remaining()) return "bytes after the body";
  return std::string();
}

void CopyHeader(const Header& from, MessageHeader& to) {
  to.version = from.version;
  to.group = from.group;
  to.command = from.command;
  to.sequence = from.sequence;
  to.headerArg0 = from.headerArg0;
  to.headerArg1 = from.headerArg1;
  to.headerText = from.headerText;
}

bool IsPlainHeader(const MessageHeader& message) {
  // Matches an object of exactly this class; a derived message goes on to read its fields.
  return typeid(message) == typeid(MessageHeader);
}

// Reads the body into `target`; a plain header skips it. Empty result: fine.
std::string ReadBody(MessageBodyReader& reader, MessageHeader& target) {
  if (IsPlainHeader(target)) {
    // There are no fields to decode into, so the body is passed over unread and the message
    // carries its header alone.
    reader.Skip(reader.Remaining());
    return std::string();
  }
  target.VisitBody(reader);
  if (reader.Failed()) return reader.Error();
  if (reader.Remaining() != 0)
    return "body longer than the fields of " + std::string(target.ClassName());
  return std::string();
}

// "Message dropped: <reason> (group 6, command 105, 40 bytes)"; the code is
// left out when the header was not read that far.
std::string DropText(const std::string& reason, const MessageBodyReader& reader,
                     const Header& header, size_t size) {
  std::string text = "Message dropped: " + reason + " (";
  // Magic, version, group and command fill the first five bytes, so from position 5 on both codes
  // have really been read.
  if (reader.Position() >= 5) {
    text += "group " + std::to_string(header.group) + ", command " +
            std::to_string(header.command) + ", ";
  }
  return text + std::to_string(size) + " bytes)";
}

}  // namespace

std::shared_ptr<DataBuffer> DifferentProtocol::Serialize(
    const std::shared_ptr<MessageHeader>& message, bool framed) {
  if (!message) {
    KEL_LOG(3) << "Message not serialised: null message";
    return nullptr;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(64);
  MessageBodyWriter writer(bytes);
  if (framed) writer.PutU32(0);  // patched below
  // 4 when framed, otherwise 0: the frame prefix does not count itself in the message size.
  const size_t start = bytes.size();
  writer.PutU8(MessageWire::kMagic0);
  writer.PutU8(MessageWire::kMagic1);
  writer.PutU8(message->version);
  writer.PutU8(message->group);
  writer.PutU8(message->command);
  writer.PutU32(message->sequence);
  writer.PutU32(message->headerArg0);
  writer.PutU32(message->headerArg1);
  writer.PutString("headerText", message->headerText);
  const size_t bodyLengthAt = bytes.size();
  writer.PutU32(0);  // patched below
  message->VisitBody(writer);
  const size_t messageSize = bytes.size() - start;
  // A failed writer has stopped appending, so the size is judged only without a failure; the next
  // block reports the failure itself.
  if (!writer.Failed() && messageSize > MessageWire::kMaxMessageSize) {
    KEL_LOG(3) << "Message not serialised: longer than 16 MiB (" << message->ClassName() << ")";
    return nullptr;
  }
  if (writer.Failed()) {
    KEL_LOG(3) << "Message not serialised: " << writer.Error() << " (" << message->ClassName()
               << ", group " << int(message->group) << ", command " << int(message->command) << ")";
    return nullptr;
  }
  auto patch = [&bytes](size_t at, uint32_t value) {
    // Works from an offset because appending may have moved the vector's storage since the
    // placeholder was written.
    ByteOrder::PutBigEndian32(bytes.data() + at, value);
  };
  // The 4 is the length field itself. In a framed message with empty headerText and no body, the
  // field sits at offset 25 of 29 bytes, so 0 is stored here and 25 in the prefix.
  patch(bodyLengthAt, static_cast<uint32_t>(bytes.size() - bodyLengthAt - 4));
  if (framed) patch(0, static_cast<uint32_t>(messageSize));
  return std::make_shared<DataBuffer>(std::move(bytes));
}

std::shared_ptr<MessageHeader> DifferentProtocol::Parse(const uint8_t* data, size_t size,
                                                        MessageChannel channel) {
  // A null pointer then fails the minimum-size check before any byte is read.
  if (data == nullptr) size = 0;
  MessageBodyReader reader(data, size);
  Header header;
  std::string error = ReadHeader(reader, size, header);
  if (!error.empty()) {
    KEL_LOG(2) << DropText(error, reader, header, size);
    return nullptr;
  }
  std::shared_ptr<MessageHeader> message =
      channel == MessageChannel::kDatagram
          ? MessageRegistry::CreateForDatagram(header.group, header.command, header.bodyLength)
          : MessageRegistry::Create(header.group, header.command);
  CopyHeader(header, *message);
  // If the body fails, the partly filled message is released here and the caller never sees it.
  error = ReadBody(reader, *message);
  if (!error.empty()) {
    KEL_LOG(2) << DropText(error, reader, header, size);
    return nullptr;
  }
  return message;
}

bool DifferentProtocol::ParseInto(const uint8_t* data, size_t size, MessageHeader& target) {
  if (data == nullptr) size = 0;
  MessageBodyReader reader(data, size);
  Header header;
  std::string error = ReadHeader(reader, size, header);
  if (error.empty()) {
    // From here on the caller's object changes: when the body then fails, the result is false but
    // target keeps the new header and the fields read so far.
    CopyHeader(header, target);
    error = ReadBody(reader, target);
  }
  if (!error.empty()) {
    KEL_LOG(2) << DropText(error, reader, header, size);
    return false;
  }
  return true;
}

bool DifferentProtocol::ReadFrameLength(const uint8_t prefix[4], uint32_t& length) {
  // length is set even when the result is false, so callers must test the result before using it.
  length = ByteOrder::GetBigEndian32(prefix);
  if (length < MessageWire::kMinMessageSize || length > MessageWire::kMaxMessageSize) {
    KEL_LOG(2) << "Message dropped: frame length " << length << " outside 25 bytes to 16 MiB";
    return false;
  }
  return true;
}

}  // namespace kelcast
