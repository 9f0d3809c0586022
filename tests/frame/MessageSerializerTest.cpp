// The byte encoding of control messages: pinned bytes, and what the parser
// does with input that is short, long, lying about its lengths, or random.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "frame/message/MessageText.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/MessageWire.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkByod.h"
#include "kelcast/message/SdkControl.h"
#include "kelcast/message/SdkFileTransport.h"
#include "kelcast/message/SdkSession.h"
#include "support/LogCapture.h"

using namespace kelcast;

namespace {

using Bytes = std::vector<uint8_t>;
using SDK_Message::MessageHeader;

// Returns an empty vector when the serializer gives back no buffer. A real message has at least 25
// bytes, so a refusal cannot be taken for output.
Bytes Serialize(const std::shared_ptr<MessageHeader>& message, bool framed = false) {
  auto buffer = DifferentProtocol::Serialize(message, framed);
  return buffer ? buffer->Bytes() : Bytes();
}

std::shared_ptr<MessageHeader> Parse(const Bytes& bytes) {
  return DifferentProtocol::Parse(bytes.data(), bytes.size());
}

// Concatenates rows of bytes, so that a golden message reads one field a row.
Bytes Join(std::initializer_list<Bytes> rows) {
  Bytes out;
  for (const Bytes& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// Gives the bare characters with no length, so a golden string needs a row with its four-byte
// count in front, such as 0, 0, 0, 2 before "ok".
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The unframed message has 153 bytes: 21 for the fixed header, 1 for "h", 4 for the body length
// and 127 for the body. That body is 17 bytes up to and including the list count, then two records
// of 55. The offsets in MalformedInputIsDropped depend on the one-byte header text.
std::shared_ptr<SDK_FileTransport::FileUploadRequestMsg> RichMessage() {
  auto m = std::make_shared<SDK_FileTransport::FileUploadRequestMsg>();
  m->group = MessageGroup::kFileTransport;
  m->command = FileTransportCommand::kUploadRequest;
  m->sequence = 77;
  m->headerText = "h";
  m->value1 = 3;
  m->value2 = -9;
  m->flag = 1;
  for (int i = 0; i < 2; ++i) {
    SDK_FileTransport::FileAttr file;
    file.name = "a" + std::to_string(i);
    file.size = 1000 + i;
    file.mimeType = "text/plain";
    file.md5 = "ff";
    file.url = "http://x/";
    file.action = 3;
    file.value2 = i;
    m->files.push_back(file);
  }
  return m;
}

// Pins the field order and big-endian numbers. The frame length leaves out its own four bytes: 25
// header bytes and the 13-byte body give 38, or 0x26.
TEST(MessageSerializer, GoldenDisplaySizeFramed) {
  auto m = std::make_shared<SDK_AVStream::DisplaySizeMessage>();
  m->version = 63;
  m->group = 6;
  m->command = 105;
  m->sequence = 0x01020304;
  m->width = 1920;
  m->height = 1080;
  m->keepSending = 1;
  m->desireFps = 30;
  const Bytes expected = Join({
      {0x00, 0x00, 0x00, 0x26},  // frame length: 38 bytes follow
      {0x4B, 0x4D},              // magic "KM"
      {0x3F},                    // version 63
      {0x06},                    // group 6
      {0x69},                    // command 105
      {0x01, 0x02, 0x03, 0x04},  // sequence
      {0x00, 0x00, 0x00, 0x00},  // headerArg0
      {0x00, 0x00, 0x00, 0x00},  // headerArg1
      {0x00, 0x00, 0x00, 0x00},  // headerText: empty
      {0x00, 0x00, 0x00, 0x0D},  // body length 13
      {0x00, 0x00, 0x07, 0x80},  // width 1920
      {0x00, 0x00, 0x04, 0x38},  // height 1080
      {0x01},                    // keepSending
      {0x00, 0x00, 0x00, 0x1E},  // desireFps 30
  });
  EXPECT_EQ(Serialize(m, true), expected);
  // Framing only puts the length in front, so without those four bytes the expected output is the
  // unframed message.
  EXPECT_EQ(Serialize(m, false), Bytes(expected.begin() + 4, expected.end()));
}

// The result and failReason open the body, ahead of the ports. The body takes 4 bytes for result,
// 4 plus 4 for "busy" and four numbers of 4 bytes, which makes 28, or 0x1C.
TEST(MessageSerializer, GoldenMediaPortPutsTheAnswerFieldsFirst) {
  auto m = std::make_shared<SDK_AVStream::MediaPortMessage>();
  m->group = 6;
  m->command = 102;
  m->sequence = 0xFFFFFFFF;
  m->headerArg0 = 2;
  m->headerText = "ok";
  // Negative numbers go out in two's complement: -101 is 0xFFFFFF9B.
  m->result = -101;
  m->failReason = "busy";
  m->videoPort = 0x1F90;  // 8080
  m->audioPort = 8081;
  m->ctcpPort = 0x00011F92;  // only the low 16 bits are a port; all 32 travel
  m->mediaArg = 0;
  const Bytes expected = Join({
      {0x4B, 0x4D, 0x00, 0x06, 0x66},  // magic, version 0, group 6, command 102
      {0xFF, 0xFF, 0xFF, 0xFF},        // sequence
      {0x00, 0x00, 0x00, 0x02},        // headerArg0
      {0x00, 0x00, 0x00, 0x00},        // headerArg1
      {0x00, 0x00, 0x00, 0x02},
      Text("ok"),                // headerText
      {0x00, 0x00, 0x00, 0x1C},  // body length 28
      {0xFF, 0xFF, 0xFF, 0x9B},  // result -101
      {0x00, 0x00, 0x00, 0x04},
      Text("busy"),              // failReason
      {0x00, 0x00, 0x1F, 0x90},  // videoPort
      {0x00, 0x00, 0x1F, 0x91},  // audioPort
      {0x00, 0x01, 0x1F, 0x92},  // ctcpPort
      {0x00, 0x00, 0x00, 0x00},  // mediaArg
  });
  EXPECT_EQ(Serialize(m), expected);
}

// Covers a list of records, 64-bit integers and doubles. The upload body is 17 bytes up to and
// including the list count, then one record of 34 (5 name, 8 size, 4 mimeType, 5 md5, 4 url, 4
// action, 4 value2), in total 51, or 0x33.
TEST(MessageSerializer, GoldenListsRecordsAndWideNumbers) {
  auto upload = std::make_shared<SDK_FileTransport::FileUploadRequestMsg>();
  upload->group = 20;
  upload->command = 1;
  upload->value1 = 1;
  upload->value2 = -2;
  upload->flag = 0x80;
  SDK_FileTransport::FileAttr file;
  file.name = "a";
  // Both 32-bit halves are set and differ, so a size cut to 32 bits or with its halves swapped
  // would not match.
  file.size = 0x0000000100000002;
  file.md5 = "m";
  file.action = 2;
  file.value2 = -1;
  upload->files = {file};
  const Bytes expected = Join({
      {0x4B, 0x4D, 0x00, 0x14, 0x01},  // magic, version, group 20, command 1
      {0, 0, 0, 0},
      {0, 0, 0, 0},
      {0, 0, 0, 0},                                      // sequence, headerArg0, headerArg1
      {0, 0, 0, 0},                                      // headerText: empty
      {0x00, 0x00, 0x00, 0x33},                          // body length 51
      {0x00, 0x00, 0x00, 0x01},                          // value1
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},  // value2 -2 (i64)
      {0x80},                                            // flag
      {0x00, 0x00, 0x00, 0x01},                          // files: 1 item
      {0x00, 0x00, 0x00, 0x01},
      Text("a"),                                         //   name
      {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02},  //   size
      {0x00, 0x00, 0x00, 0x00},                          //   mimeType: empty
      {0x00, 0x00, 0x00, 0x01},
      Text("m"),                 //   md5
      {0x00, 0x00, 0x00, 0x00},  //   url: empty
      {0x00, 0x00, 0x00, 0x02},  //   action
      {0xFF, 0xFF, 0xFF, 0xFF},  //   value2 -1
  });
  EXPECT_EQ(Serialize(upload), expected);

  auto mouse = std::make_shared<SDK_Control::CoordinateMessage>();
  mouse->group = 3;
  mouse->command = 29;
  // The top bit is set, a value that a signed 32-bit field could not hold.
  mouse->timestamp = 0x80000001;
  mouse->valid = 1;
  // Doubles travel as their IEEE 754 bits, high byte first: 1.0 is 0x3FF0000000000000 and -2.5 is
  // 0xC004000000000000.
  mouse->x = 1.0;
  mouse->y = -2.5;
  mouse->localPort = 5000;
  const Bytes mouseBody = Join({
      {0x80, 0x00, 0x00, 0x01},                          // timestamp (u32)
      {0x01},                                            // valid
      {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // x 1.0
      {0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // y -2.5
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0},  // x2, y2 0.0
      {0x00, 0x00, 0x13, 0x88},  // localPort 5000
  });
  const Bytes mouseBytes = Serialize(mouse);
  // This check must be fatal: the next line steps back 41 bytes from the end, which is valid only
  // if the output really has its 25 + 41 = 66 bytes.
  ASSERT_EQ(mouseBytes.size(), MessageWire::kMinMessageSize + mouseBody.size());
  EXPECT_EQ(Bytes(mouseBytes.end() - mouseBody.size(), mouseBytes.end()), mouseBody);
}

// Cuts two valid messages at each length from 0 to one byte short. Whichever field the cut lands
// in, the parser must return null and log a single severity-2 line. The DeviceResponseMessage adds
// a list nested inside the records of another list.
TEST(MessageSerializer, EveryTruncationIsDroppedWithOneLine) {
  auto device = std::make_shared<SDK_Byod::DeviceResponseMessage>();
  device->group = 18;
  device->command = 101;
  SDK_Byod::ByodDeviceInfo camera;
  camera.deviceId = "cam";
  camera.resolutions = {{640, 480}, {1280, 720}};
  device->devices = {camera, camera};
  for (const std::shared_ptr<MessageHeader>& message :
       {std::shared_ptr<MessageHeader>(RichMessage()), std::shared_ptr<MessageHeader>(device)}) {
    const Bytes full = Serialize(message);
    ASSERT_TRUE(Parse(full));
    for (size_t length = 0; length < full.size(); ++length) {
      // A private copy of exactly `length` bytes, so that ASan sees any over-read.
      const Bytes prefix(full.begin(), full.begin() + length);
      LogCapture cap;
      EXPECT_FALSE(DifferentProtocol::Parse(prefix.data(), prefix.size()))
          << message->ClassName() << " cut at " << length;
      EXPECT_EQ(cap.Count("Message dropped", 2), 1) << "cut at " << length;
    }
  }
}

// Damages a copy of one valid message for each case, at offsets worked out from its layout, and
// checks that the log names the matching reason. A wrong offset would still get the message
// dropped, but for another cause, and the reason check catches that.
TEST(MessageSerializer, MalformedInputIsDropped) {
  const Bytes good = Serialize(RichMessage());
  // 21 fixed bytes, which include the length of headerText, plus the one byte of "h": the body
  // length starts at offset 22.
  const size_t bodyLengthAt = MessageWire::kFixedHeaderSize + 1;  // headerText is "h"
  auto patched = [&](size_t at, std::initializer_list<uint8_t> value) {
    Bytes b = good;
    std::copy(value.begin(), value.end(), b.begin() + at);
    return b;
  };
  // Sets the body length independently of the real bytes. The tail goes behind the message, so the
  // count and the data can be made to agree or to disagree.
  auto withBodyLength = [&](uint32_t length, Bytes tail) {
    Bytes b = patched(bodyLengthAt, {uint8_t(length >> 24), uint8_t(length >> 16),
                                     uint8_t(length >> 8), uint8_t(length)});
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const uint32_t bodyLength = static_cast<uint32_t>(good.size() - bodyLengthAt - 4);
  // Skips the body length (4), value1 (4), value2 (8) and flag (1): 22 + 17 = 39, so the first
  // name starts at 43.
  const size_t filesCountAt = bodyLengthAt + 4 + 4 + 8 + 1;
  const size_t firstNameAt = filesCountAt + 4;

  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  // With a real body length of 127, a claim of 128 runs past the end, 126 leaves one byte over,
  // and 128 with a byte added fits the input but not the fields. A name length of 4096 is within
  // the string limit yet more than the bytes left. In the same way 65537 items break the list
  // limit, while 65535 pass it and fail for lack of bytes. The order matters, as cases[1] is used
  // again below.
  const std::vector<Case> cases = {
      {"bad magic", patched(0, {'K', 'X'}), "bad magic"},
      {"byte after the end", Join({good, {0}}), "bytes after the body"},
      {"body length past the end", withBodyLength(bodyLength + 1, {}), "past the end"},
      {"body length short", withBodyLength(bodyLength - 1, {}), "bytes after the body"},
      {"body longer than its fields", withBodyLength(bodyLength + 1, {0}), "body longer"},
      {"header text 1 MiB + 1",
       patched(MessageWire::kFixedHeaderSize - 4, {0x00, 0x10, 0x00, 0x01}), "longer than 1 MiB"},
      {"header text 4 GiB", patched(MessageWire::kFixedHeaderSize - 4, {0xFF, 0xFF, 0xFF, 0xFF}),
       "longer than 1 MiB"},
      {"string past the end", patched(firstNameAt, {0x00, 0x00, 0x10, 0x00}), "truncated"},
      {"list over 65536 items", patched(filesCountAt, {0x00, 0x01, 0x00, 0x01}), "65536"},
      {"list count over the bytes left", patched(filesCountAt, {0x00, 0x00, 0xFF, 0xFF}),
       "truncated"},
      {"list count one too many", patched(filesCountAt, {0x00, 0x00, 0x00, 0x03}), "truncated"},
  };
  for (const Case& c : cases) {
    LogCapture cap;
    EXPECT_FALSE(Parse(c.bytes)) << c.what;
    EXPECT_EQ(cap.Count("Message dropped", 2), 1) << c.what;
    EXPECT_EQ(cap.Count(c.reason), 1) << c.what;
  }

  LogCapture cap;
  // A null pointer must be refused even when the length claims 100 bytes.
  EXPECT_FALSE(DifferentProtocol::Parse(nullptr, 100));
  SDK_FileTransport::FileUploadRequestMsg target;
  EXPECT_FALSE(DifferentProtocol::ParseInto(cases[1].bytes.data(), cases[1].bytes.size(), target));
  EXPECT_EQ(cap.Count("Message dropped", 2), 2);
}

TEST(MessageSerializer, SizeLimitsHoldBothWays) {
  // Exactly at the limits: fine.
  auto longest = std::make_shared<SDK_Session::ConnectRequestMessage>();
  longest->text1.assign(MessageWire::kMaxStringSize, 'x');
  longest->values.assign(MessageWire::kMaxListItems, -1);
  auto bytes = DifferentProtocol::Serialize(longest, false);
  ASSERT_TRUE(bytes);
  SDK_Session::ConnectRequestMessage back;
  ASSERT_TRUE(DifferentProtocol::ParseInto(bytes->Data(), bytes->Size(), back));
  EXPECT_EQ(back.text1.size(), MessageWire::kMaxStringSize);
  EXPECT_EQ(back.values.size(), MessageWire::kMaxListItems);

  // One over: we refuse to write what a peer must refuse to read.
  LogCapture cap;
  auto longString = std::make_shared<SDK_Session::ModifyNameMessage>();
  longString->name.assign(MessageWire::kMaxStringSize + 1, 'x');
  EXPECT_FALSE(DifferentProtocol::Serialize(longString, true));
  auto longList = std::make_shared<SDK_Session::ConnectRequestMessage>();
  longList->values.assign(MessageWire::kMaxListItems + 1, 0);
  EXPECT_FALSE(DifferentProtocol::Serialize(longList, false));
  auto huge = std::make_shared<SDK_FileTransport::FileDownloadRequestMsg>();
  SDK_FileTransport::FileAttr big;
  big.name.assign(MessageWire::kMaxStringSize, 'n');
  // Each name is exactly at the string limit and 17 items are few, so what refuses this message is
  // its total size.
  huge->files.assign(17, big);  // 17 MiB in all
  EXPECT_FALSE(DifferentProtocol::Serialize(huge, false));
  EXPECT_FALSE(DifferentProtocol::Serialize(nullptr, false));
  // One line each for the long string, the long list, the huge total and the null message.
  EXPECT_EQ(cap.Count("Message not serialised", 3), 4);

  // Input over 16 MiB is refused before its header is looked at.
  Bytes tooLong(MessageWire::kMaxMessageSize + 1, 0);
  EXPECT_FALSE(Parse(tooLong));
  // The huge message above and this input make two. The input is all zeros and has no magic
  // either, so finding the size as its reason shows which check comes first.
  EXPECT_EQ(cap.Count("longer than 16 MiB"), 2);
}

// The accepted range is 25 to 16777216, both ends included, and the cases sit on each end and one
// step outside it.
TEST(MessageSerializer, FrameLengthPrefix) {
  struct Case {
    Bytes prefix;
    bool ok;
    uint32_t length;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x00, 0x19}, true, 25},         // smallest message
      {{0x01, 0x00, 0x00, 0x00}, true, 16777216},   // 16 MiB
      {{0x00, 0x00, 0x00, 0x18}, false, 24},        // shorter than a header
      {{0x01, 0x00, 0x00, 0x01}, false, 16777217},  // over 16 MiB
      {{0xFF, 0xFF, 0xFF, 0xFF}, false, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    LogCapture cap;
    uint32_t length = 0;
    EXPECT_EQ(DifferentProtocol::ReadFrameLength(c.prefix.data(), length), c.ok) << c.length;
    // The length is filled in for a refused prefix too, as the 24 and 16777217 cases show.
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(cap.Count("Message dropped", 2), c.ok ? 0 : 1);
  }
}

// Codes nobody registered, and header-only codes, come out as a plain
// header with every header field; a body they carry is skipped.
TEST(MessageSerializer, UnknownAndHeaderOnlyCodesGiveAPlainHeader) {
  struct Case {
    uint8_t group;
    uint8_t command;
  };
  // The sent class has a 13-byte body whatever the code says. The parser picks the class by group
  // and command, so here it must skip bytes it has no fields for.
  for (const Case& c : std::vector<Case>{{6, 104}, {99, 7}, {0, 0}, {6, 112}, {4, 3}, {3, 81}}) {
    auto sent = std::make_shared<SDK_AVStream::DisplaySizeMessage>();  // has a body
    sent->version = 9;
    sent->group = c.group;
    sent->command = c.command;
    sent->sequence = 12345;
    sent->headerArg0 = 6;
    sent->headerArg1 = 7;
    sent->headerText = "text";
    sent->width = 1;
    auto parsed = Parse(Serialize(sent));
    ASSERT_TRUE(parsed) << int(c.group) << "," << int(c.command);
    const MessageHeader& message = *parsed;
    // typeid on a reference gives the dynamic type, so a derived class fails here, where a cast to
    // the base would accept it.
    EXPECT_EQ(typeid(message), typeid(MessageHeader));
    EXPECT_EQ(parsed->version, 9);
    EXPECT_EQ(parsed->group, c.group);
    EXPECT_EQ(parsed->command, c.command);
    EXPECT_EQ(parsed->sequence, 12345u);
    EXPECT_EQ(parsed->headerArg0, 6u);
    EXPECT_EQ(parsed->headerArg1, 7u);
    EXPECT_EQ(parsed->headerText, "text");
  }
}

// Random bytes, and valid messages with random damage: never a crash or an
// over-read (ASan), and whatever parses writes back to bytes that parse the same.
TEST(MessageSerializer, RandomAndDamagedInput) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated and the exact
  // count of 0 below is stable.
  std::mt19937 random(20240611);
  auto byte = [&] { return static_cast<uint8_t>(random() & 0xFF); };
  LogCapture cap;  // keeps the expected drop lines out of the test output

  int parsedRandom = 0;
  for (int i = 0; i < 3000; ++i) {
    Bytes input(random() % 160);
    for (auto& b : input) b = byte();
    if (i % 2 == 0 && input.size() >= 2) {  // get past the magic half of the time
      input[0] = MessageWire::kMagic0;
      input[1] = MessageWire::kMagic1;
    }
    if (Parse(input)) ++parsedRandom;
  }
  EXPECT_EQ(parsedRandom, 0);

  const Bytes good = Serialize(RichMessage());
  for (int i = 0; i < 3000; ++i) {
    Bytes input = good;
    // Overwrites one to three bytes. The new value may equal the old one, and damage inside a
    // string or a number can leave a message that still parses, so part of the inputs get past the
    // check below.
    for (int flips = 1 + random() % 3; flips > 0; --flips) input[random() % input.size()] = byte();
    auto parsed = Parse(input);
    if (!parsed) continue;
    const Bytes again = Serialize(parsed);
    auto reparsed = Parse(again);
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(Serialize(reparsed), again);
    const MessageHeader& message = *parsed;
    // A damaged group or command can turn the message into a plain header, whose body is skipped,
    // so its output is shorter than the input. For a known class nothing may be lost, and the
    // bytes must match exactly.
    if (typeid(message) != typeid(MessageHeader)) {
      EXPECT_EQ(again, input);
    }
  }
}

TEST(MessageSerializer, TextNamesClassCodeAndFields) {
  auto m = std::make_shared<SDK_Byod::ControlResponseMessage>();
  m->group = 18;
  m->command = 4;
  m->sequence = 5;
  m->sessionId = "s1";
  m->code = 1;
  m->extra.kind = 2;
  // Body fields nobody set are still printed as 0, but the version and the header text are left
  // out here, where they keep their defaults.
  EXPECT_EQ(MessageText::Describe(*m),
            "SDK_Byod::ControlResponseMessage(18,4) seq=5 sessionId=\"s1\" code=1 "
            "extra={value=0 kind=2 value3=0 value4=0}");
  auto d = std::make_shared<SDK_Byod::DeviceResponseMessage>();
  d->devices.resize(1);
  d->devices.front().resolutions = {{640, 480}};
  EXPECT_EQ(MessageText::Describe(*d),
            "SDK_Byod::DeviceResponseMessage(0,0) seq=0 value1=0 value2=0 devices=[{type=0 "
            "deviceId=\"\" deviceName=\"\" directFrames=0 resolutions=[{width=640 height=480}]}]");
}

// The printout can be compared with what was sent: nothing in a string or a
// double is lost or made ambiguous.
TEST(MessageText, StringsAreEscapedWholeAndUnambiguous) {
  struct Case {
    std::string value;
    const char* text;
  };
  // The first value needs an explicit length, as a C string would end at the NUL. Control bytes
  // and 0x7f become \x and two hex digits, quotes and backslashes get a backslash, and well-formed
  // UTF-8 passes unchanged. Malformed bytes are escaped one by one, so the surrogate prints as
  // three escapes.
  const Case cases[] = {
      {std::string("a\0b", 3), R"("a\x00b")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"line\nnext\t\x7f", R"("line\x0anext\x09\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Not well-formed UTF-8: a stray continuation, an overlong NUL, a
      // surrogate, a character cut by the end.
      {"\x80 \xc0\x80 \xed\xa0\x80 \xe2\x82", R"("\x80 \xc0\x80 \xed\xa0\x80 \xe2\x82")"},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageText::Quote(c.value), c.text);

  // A long string is printed whole by default.
  auto named = std::make_shared<SDK_Session::ModifyNameMessage>();
  named->name = std::string(100, 'x') + std::string("\0", 1);
  EXPECT_NE(MessageText::Describe(*named).find(std::string(100, 'x') + "\\x00\""),
            std::string::npos);
}

TEST(MessageText, LimitCutsBeforeACharacterNeverInsideIt) {
  // 63 ASCII bytes, then a two-byte character straddling the 64-byte limit.
  const std::string value = std::string(63, 'a') + "\xc3\xa9" + "tail";
  // A limit of 64 would end after the first byte of the character, so the cut moves back to 63;
  // with 65 both bytes fit. The dots stand outside the closing quote, which keeps them apart from
  // dots in the text.
  EXPECT_EQ(MessageText::Quote(value, 64), "\"" + std::string(63, 'a') + "\"...");
  EXPECT_EQ(MessageText::Quote(value, 65), "\"" + std::string(63, 'a') + "\xc3\xa9\"...");
  EXPECT_EQ(MessageText::Quote("short", 64), "\"short\"");
}

TEST(MessageText, DoublesReadBackToTheSameValue) {
  const double values[] = {130857.1, 0.1, 1.0 / 3, -2.5, 1e300, 5e-324, 0.0, -0.0, 2.0};
  for (double v : values) {
    const std::string text = MessageText::Number(v);
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    // 0.0 == -0.0 is true, so the comparison above cannot see a lost minus sign.
    EXPECT_EQ(std::signbit(std::strtod(text.c_str(), nullptr)), std::signbit(v)) << text;
  }
  EXPECT_EQ(MessageText::Number(130857.1), "130857.1");
  EXPECT_EQ(MessageText::Number(2.0), "2");

  auto move = std::make_shared<SDK_Control::CoordinateMessage>();
  move->group = 3;
  move->version = 70;
  move->headerText = "h\"";
  move->x = 130857.1;
  move->y = 0.1;
  // A version and a header text that are set appear after seq, and the quote in the header text is
  // escaped.
  EXPECT_EQ(MessageText::Describe(*move),
            "SDK_Control::CoordinateMessage(3,0) seq=0 version=70 headerText=\"h\\\"\" timestamp=0 "
            "valid=0 x=130857.1 y=0.1 x2=0 y2=0 localPort=0");
}

}  // namespace
