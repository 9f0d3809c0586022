// The remote control's datagrams parsed by channel: mouse messages carry the
// caller's action code, which on the control connection means other classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkControl.h"

using namespace kelcast;

namespace {

using SDK_Message::MessageHeader;

// Spelled as ClassName() returns them, namespace included, because the table compares class names
// as text.
const char* const kHeader = "SDK_Message::MessageHeader";
const char* const kCoordinate = "SDK_Control::CoordinateMessage";
const char* const kKeyboard = "SDK_Control::KeyboardMessage";

// Builds a mouse message with a chosen action code. The remaining fields get values that differ
// from one another, so a swapped or lost field shows in MouseFieldsAndHeaderSurvive.
std::shared_ptr<MessageHeader> Mouse(uint8_t command) {
  auto m = std::make_shared<SDK_Control::CoordinateMessage>();
  m->group = MessageGroup::kControl;
  m->command = command;
  m->sequence = 41;
  m->timestamp = 1234;
  m->valid = 1;
  // These four values are exact in binary floating point, so the later EXPECT_EQ needs no
  // tolerance.
  m->x = 32767.5;
  m->y = 0.25;
  m->x2 = -1.5;
  m->y2 = 65535.0;
  m->localPort = 5000;
  return m;
}

// Carries the same group and command as Mouse(30), so on the datagram channel only the body can
// tell the two apart.
std::shared_ptr<MessageHeader> Key() {
  auto m = std::make_shared<SDK_Control::KeyboardMessage>();
  m->group = MessageGroup::kControl;
  m->command = 30;
  m->version = 70;
  m->key = 65;
  m->value3 = 2;
  return m;
}

// Has no body at all, which lets a row show that a bare header with code 81 is not taken for a
// mouse message.
std::shared_ptr<MessageHeader> Header(uint8_t group, uint8_t command) {
  auto m = std::make_shared<MessageHeader>();
  m->group = group;
  m->command = command;
  return m;
}

std::shared_ptr<MessageHeader> ControlRequestWithCommand30() {
  auto m = std::make_shared<SDK_Control::ControlRequestMessage>();
  m->group = MessageGroup::kControl;
  m->command = 30;  // a body that is neither a key's nor a mouse message's
  m->controlType = 2;
  return m;
}

// Lies outside the control group, so both channels are expected to give the same class.
std::shared_ptr<MessageHeader> DisplaySize() {
  auto m = std::make_shared<SDK_AVStream::DisplaySizeMessage>();
  m->group = MessageGroup::kAVStream;
  m->command = 105;
  m->width = 1920;
  return m;
}

// One row: `sent` is serialised once and the same bytes are then parsed for each of the two
// channels.
struct Case {
  const char* name;
  std::shared_ptr<MessageHeader> sent;
  const char* onDatagram;  // class parsed on the datagram channel; null: dropped
  const char* onControl;   // class parsed on the control connection; null: dropped
};

// Turns a dropped message into the text "null", so dropped and parsed results go through one
// comparison.
std::string ClassOf(const std::shared_ptr<MessageHeader>& m) { return m ? m->ClassName() : "null"; }

TEST(DatagramParse, GroupThreeBodiesAreMouseMessagesWhateverTheCode) {
  const std::vector<Case> cases = {
      // Mouse actions sharing a code with another group-3 row.
      {"mouse action 1", Mouse(1), kCoordinate, nullptr},      // ControlRequestMessage there
      {"mouse action 2", Mouse(2), kCoordinate, kHeader},      // reverse-screen stop there
      {"mouse action 30", Mouse(30), kCoordinate, nullptr},    // key there
      {"mouse action 81", Mouse(81), kCoordinate, kHeader},    // keep-alive there
      {"mouse action 101", Mouse(101), kCoordinate, nullptr},  // SocketPortMessage there
      {"wheel", Mouse(29), kCoordinate, kCoordinate},
      {"mouse action 7", Mouse(7), kCoordinate, kCoordinate},
      // The other datagrams keep their classes.
      {"key", Key(), kKeyboard, kKeyboard},
      {"keep-alive", Header(MessageGroup::kControl, 81), kHeader, kHeader},
      {"header-only code", Header(MessageGroup::kControl, 2), kHeader, kHeader},
      {"command 30, odd body", ControlRequestWithCommand30(), nullptr, nullptr},
      {"other group", DisplaySize(), "SDK_AVStream::DisplaySizeMessage",
       "SDK_AVStream::DisplaySizeMessage"},
  };
  for (const Case& c : cases) {
    auto bytes = DifferentProtocol::Serialize(c.sent, false);
    ASSERT_TRUE(bytes) << c.name;
    auto datagram =
        DifferentProtocol::Parse(bytes->Data(), bytes->Size(), MessageChannel::kDatagram);
    // Without a channel argument Parse follows the rules of the control connection.
    auto control = DifferentProtocol::Parse(bytes->Data(), bytes->Size());
    EXPECT_EQ(ClassOf(datagram), c.onDatagram ? c.onDatagram : "null") << c.name;
    EXPECT_EQ(ClassOf(control), c.onControl ? c.onControl : "null") << c.name;
    // The null tests come first because building a std::string from a null pointer is undefined.
    // Rows dropped or parsed as a plain header have no body to send back and end here.
    if (!datagram || !c.onDatagram || std::string(c.onDatagram) == kHeader) continue;
    // Whatever parsed with a body comes back to the same bytes.
    auto again = DifferentProtocol::Serialize(datagram, false);
    ASSERT_TRUE(again) << c.name;
    EXPECT_EQ(again->Bytes(), bytes->Bytes()) << c.name;
  }
}

// Code 81 is the hard case: the control connection reads it as a header only, while here the whole
// body has to come through.
TEST(DatagramParse, MouseFieldsAndHeaderSurvive) {
  auto bytes = DifferentProtocol::Serialize(Mouse(81), false);
  ASSERT_TRUE(bytes);
  auto m = std::dynamic_pointer_cast<SDK_Control::CoordinateMessage>(
      DifferentProtocol::Parse(bytes->Data(), bytes->Size(), MessageChannel::kDatagram));
  // The cast gives null both for a dropped datagram and for another class, and the lines below
  // dereference the result.
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group, MessageGroup::kControl);
  EXPECT_EQ(m->command, 81);
  EXPECT_EQ(m->sequence, 41u);
  EXPECT_EQ(m->timestamp, 1234u);
  EXPECT_EQ(m->valid, 1);
  EXPECT_EQ(m->x, 32767.5);
  EXPECT_EQ(m->y, 0.25);
  EXPECT_EQ(m->x2, -1.5);
  EXPECT_EQ(m->y2, 65535.0);
  EXPECT_EQ(m->localPort, 5000);
}

// The body has to fill the datagram exactly: one byte less, one byte more and no bytes at all are
// each refused with a null result.
TEST(DatagramParse, BrokenDatagramsAreDropped) {
  auto bytes = DifferentProtocol::Serialize(Mouse(1), false);
  ASSERT_TRUE(bytes);
  std::vector<uint8_t> cut(bytes->Bytes().begin(), bytes->Bytes().end() - 1);
  EXPECT_FALSE(DifferentProtocol::Parse(cut.data(), cut.size(), MessageChannel::kDatagram));
  std::vector<uint8_t> longer = bytes->Bytes();
  longer.push_back(0);
  EXPECT_FALSE(DifferentProtocol::Parse(longer.data(), longer.size(), MessageChannel::kDatagram));
  EXPECT_FALSE(DifferentProtocol::Parse(nullptr, 0, MessageChannel::kDatagram));
}

}  // namespace
