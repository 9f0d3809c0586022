// Every message class: copy construction, copy assignment and the trip through
// the serialiser keep every field. Each row sets every field (header and body)
// to its own non-default value; the same row then checks the copy field by
// field, so a field that VisitBody forgets, or a copy that drops one, shows.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkByod.h"
#include "kelcast/message/SdkControl.h"
#include "kelcast/message/SdkDesktop.h"
#include "kelcast/message/SdkDocFile.h"
#include "kelcast/message/SdkFileTransport.h"
#include "kelcast/message/SdkMessage.h"
#include "kelcast/message/SdkSession.h"

using namespace kelcast;

namespace {

using SDK_Message::MessageHeader;

// Nested values, different for each seed.
SDK_Session::DeviceInfo MakeDeviceInfo(int seed) {
  // Seed 2 gives the texts "dev-a-2" to "dev-c-2", the numbers 21 and -22, two function entries
  // and the flag 0x82, so no two members of the same type are alike.
  SDK_Session::DeviceInfo info;
  info.text1 = "dev-a-" + std::to_string(seed);
  info.text2 = "dev-b-" + std::to_string(seed);
  info.number1 = 10 * seed + 1;
  info.number2 = -(10 * seed + 2);
  info.text3 = "dev-c-" + std::to_string(seed);
  info.functions = {{seed, -seed}, {seed + 100, seed + 200}};
  // Starts at 0x80 to set the top bit; the cast keeps the value intact for seeds up to 127.
  info.flag = static_cast<uint8_t>(0x80 + seed);
  return info;
}
std::list<SDK_Session::DeviceInfo> MakeDeviceInfos(int seed) {
  // The second entry is built from another seed, so a list that repeats, drops or reorders its
  // entries no longer compares equal.
  return {MakeDeviceInfo(seed), MakeDeviceInfo(seed + 50)};
}

// Two devices with three resolutions each: a list inside a list, so the inner count has to be kept
// separately for each device. The index d goes into both, which keeps the devices different.
std::list<SDK_Byod::ByodDeviceInfo> MakeByodDeviceInfos(int seed) {
  std::list<SDK_Byod::ByodDeviceInfo> devices;
  for (int d = 0; d < 2; ++d) {
    SDK_Byod::ByodDeviceInfo device;
    device.type = d + 1;
    device.deviceId = "id-" + std::to_string(seed) + "-" + std::to_string(d);
    // The é takes two bytes in UTF-8, so a length counted in characters instead of bytes would cut
    // the name short.
    device.deviceName = "Camera \xc3\xa9" + std::to_string(d);
    device.directFrames = 30 + d;
    device.resolutions = {{1920, 1080 + d}, {1280, 720 + d}, {640, 480 + seed}};
    devices.push_back(device);
  }
  return devices;
}
// The seed has to differ from the fixed members. Seed 3 gives 3, 5003, -3, 4, 5, all different,
// whereas seed 4 would put 4 in twice and hide a swap of those two.
SDK_Byod::ByodVideo MakeByodVideo(int seed) { return {seed, 5000 + seed, -3, 4, 5}; }
SDK_Byod::ByodAudio MakeByodAudio(int seed) { return {seed, 6000 + seed, -3, 44100, 2, 16}; }
SDK_Byod::ByodExtraInfo MakeByodExtraInfo(int seed) { return {seed, 2, -7, 8}; }

// Three files whose names, sizes and checksums depend on the index, so entries that change places
// are noticed.
std::list<SDK_FileTransport::FileAttr> MakeFileAttrs(int seed) {
  std::list<SDK_FileTransport::FileAttr> files;
  for (int i = 0; i < 3; ++i) {
    SDK_FileTransport::FileAttr file;
    file.name = "file" + std::to_string(i) + ".zip";
    // Above 32 bits, so a size cut to an int would come back wrong. The int64_t is needed because
    // shifting a 32-bit int by 40 is undefined.
    file.size = (int64_t{1} << 40) + seed + i;
    file.mimeType = "application/zip";
    // The 31 fixed characters and one digit give the 32 of an MD5 in hex.
    file.md5 = "0123456789abcdef0123456789abcde" + std::to_string(i);
    file.url = "http://127.0.0.1/f/" + std::to_string(seed);
    file.action = 2 + (i % 2);
    file.value2 = -i;
    files.push_back(file);
  }
  return files;
}

// f(field, value, name): the row calls it once per field.
struct Assign {
  // Field and Value are deduced separately, so a row may pass a plain int for a field of a
  // narrower type.
  template <class Field, class Value>
  void operator()(Field& field, const Value& value, const char*) const {
    // Expect casts in the same way, so a value that the field's type narrows or turns into true is
    // also compared in that form.
    field = static_cast<Field>(value);
  }
};

// The checking twin of Assign with the same call signature, so one lambda in a row serves both.
// `where` and the field's name go into the failure text, since a failure inside the shared lambda
// would not say which row it came from.
struct Expect {
  std::string where;
  template <class Field, class Value>
  void operator()(Field& field, const Value& value, const char* name) const {
    // Comparing with == inside EXPECT_TRUE asks nothing more of nested lists and structs than an
    // equality operator.
    EXPECT_TRUE(field == static_cast<Field>(value)) << where << ": field " << name;
  }
};

// Sets the header part that all rows share. Its values must stay in step with ExpectHeader, which
// repeats them.
void FillHeader(MessageHeader& m) {
  m.version = 0xA5;
  m.group = 0xF1;  // no group uses it: the row's class decides, not the registry
  m.command = 0xF2;
  // Too large for a signed 32-bit int, so a detour through one would show, as with headerArg1. The
  // four bytes of headerArg0 all differ, which exposes a wrong byte order.
  m.sequence = 0xDEADBEEF;
  m.headerArg0 = 0x01020304;
  m.headerArg1 = 0xFFFFFFFE;
  // The length is given because the text contains a NUL: without it the string would stop after
  // "hdr", three bytes instead of six.
  m.headerText = std::string("hdr\0\xc3\xa9", 6);
}

// Takes the header through the base class, so it reads the header's own members even where a
// message class has a field of the same name.
void ExpectHeader(const MessageHeader& m, const std::string& where) {
  EXPECT_EQ(m.version, 0xA5) << where;
  EXPECT_EQ(m.group, 0xF1) << where;
  EXPECT_EQ(m.command, 0xF2) << where;
  EXPECT_EQ(m.sequence, 0xDEADBEEFu) << where;
  EXPECT_EQ(m.headerArg0, 0x01020304u) << where;
  EXPECT_EQ(m.headerArg1, 0xFFFFFFFEu) << where;
  EXPECT_EQ(m.headerText, std::string("hdr\0\xc3\xa9", 6)) << where;
}

// Hides the message type behind functions, so that all classes fit into one vector and one test
// parameter. `fill` and the two copy functions cast down without a check and may only be given an
// object of the row's own class, such as one that `make` returned.
struct CatalogueRow {
  std::string name;
  std::function<std::shared_ptr<MessageHeader>()> make;
  std::function<void(MessageHeader&)> fill;
  // Checks type, header and body of `m`; `where` names the path taken.
  std::function<void(MessageHeader&, const std::string& where)> check;
  std::function<std::shared_ptr<MessageHeader>(const MessageHeader&)> copyConstruct;
  std::function<std::shared_ptr<MessageHeader>(const MessageHeader&)> copyAssign;
};

// GoogleTest finds this by its argument type and prints the row's name instead of its raw bytes.
void PrintTo(const CatalogueRow& row, std::ostream* os) { *os << row.name; }

// Builds the row for class T. `fields` is a generic lambda that calls its second argument once per
// field; passed Assign it fills a message, passed Expect it compares one, so each value is written
// down just once.
template <class T, class Fields>
CatalogueRow Row(Fields fields) {
  CatalogueRow row;
  // Taken from a default object, because EveryRegisteredCodeParsesToItsClass matches rows to
  // registry entries by this name.
  row.name = T().ClassName();
  row.make = [] { return std::make_shared<T>(); };
  row.fill = [fields](MessageHeader& m) {
    FillHeader(m);
    fields(static_cast<T&>(m), Assign{});
  };
  row.check = [fields](MessageHeader& m, const std::string& where) {
    // typeid through the reference gives the exact dynamic type, so even a class derived from T
    // fails. The ASSERT leaves only this lambda, which is enough to keep the cast below from
    // running on a wrong object.
    ASSERT_EQ(typeid(m), typeid(T)) << where;
    ExpectHeader(m, where);
    fields(static_cast<T&>(m), Expect{where});
  };
  row.copyConstruct = [](const MessageHeader& m) {
    return std::make_shared<T>(static_cast<const T&>(m));
  };
  row.copyAssign = [](const MessageHeader& m) {
    // The target starts out with default values, so a field that the assignment skips keeps its
    // default and fails the check.
    auto target = std::make_shared<T>();
    *target = static_cast<const T&>(m);
    return target;
  };
  return row;
}

// Plain values tell the field's place in its row: an int is 100000 plus 111 times the place,
// sometimes negated, a flag is 192 plus the place, and a string ends in it. The third field is
// thus 100333, 195 or "conn-3", and two swapped fields cannot pass. A new field has to be added
// here too, or its loss goes unnoticed, and a newly registered class needs a row of its own.
std::vector<CatalogueRow> AllRows() {
  return {
      Row<SDK_Message::MessageHeader>([](auto&, const auto&) {}),
      // BEGIN ROWS
      Row<SDK_Message::ResponseMessage>([](auto& m, const auto& f) {
        // Needs more than 16 bits, so a number sent in two bytes would not come back.
        f(m.result, 100111, "result");
        f(m.failReason, std::string("resp-2"), "failReason");
      }),
      Row<SDK_Message::CloseResponseMessage>(
          [](auto& m, const auto& f) { f(m.reason, 100111, "reason"); }),
      Row<SDK_Message::PymServerResponseMessage>([](auto& m, const auto& f) {
        f(m.result, 100111, "result");
        f(m.text, std::string("pyms-2"), "text");
      }),
      Row<SDK_Session::ConnectRequestMessage>([](auto& m, const auto& f) {
        f(m.text1, std::string("conn-1"), "text1");
        // The negative value shows that the sign survives too.
        f(m.number1, -100222, "number1");
        f(m.text2, std::string("conn-3"), "text2");
        f(m.number2, -100444, "number2");
        f(m.text3, std::string("conn-5"), "text3");
        // A small, a negative and a large element, the last being 1073741824, show that every
        // element is carried in full width. The 6 is the field's place.
        f(m.values, std::vector<int>{6, -6, 1 << 30}, "values");
        f(m.text4, std::string("conn-7"), "text4");
        f(m.flag, 200, "flag");
      }),
      Row<SDK_Session::ConnectResponseMessage>([](auto& m, const auto& f) {
        f(m.result, 100111, "result");
        f(m.failReason, std::string("conn-2"), "failReason");
        f(m.number1, 100333, "number1");
        f(m.text1, std::string("conn-4"), "text1");
        f(m.text2, std::string("conn-5"), "text2");
        f(m.number2, -100666, "number2");
        f(m.number3, 100777, "number3");
        f(m.values, std::vector<int>{8, -8, 1 << 30}, "values");
        f(m.text3, std::string("conn-9"), "text3");
        f(m.text4, std::string("conn-10"), "text4");
        f(m.flag1, 203, "flag1");
        // Twelfth field: 100000 + 12 * 111 = 101332, negated.
        f(m.number4, -101332, "number4");
        f(m.flag2, 205, "flag2");
        f(m.flag3, 206, "flag3");
      }),
      Row<SDK_Session::DisplayCountMessage>(
          [](auto& m, const auto& f) { f(m.count, 100111, "count"); }),
      Row<SDK_Session::SoftwareStateMessage>(
          [](auto& m, const auto& f) { f(m.state, 193, "state"); }),
      Row<SDK_Session::ScreenLockMessage>(
          [](auto& m, const auto& f) { f(m.locked, 193, "locked"); }),
      Row<SDK_Session::ModifyNameMessage>(
          [](auto& m, const auto& f) { f(m.name, std::string("modi-1"), "name"); }),
      Row<SDK_Session::UndefinedMessage>(
          [](auto& m, const auto& f) { f(m.text, std::string("unde-1"), "text"); }),
      Row<SDK_Session::ControlGrantMessage>([](auto& m, const auto& f) {
        f(m.granted, 193, "granted");
        f(m.devices, MakeDeviceInfos(2), "devices");
      }),
      Row<SDK_Session::DeviceReportMessage>([](auto& m, const auto& f) {
        f(m.reported, 193, "reported");
        f(m.device, MakeDeviceInfo(2), "device");
      }),
      Row<SDK_Session::DeviceRequestMessage>(
          [](auto& m, const auto& f) { f(m.device, MakeDeviceInfo(1), "device"); }),
      Row<SDK_Session::FullScreenMessage>(
          [](auto& m, const auto& f) { f(m.fullScreen, 193, "fullScreen"); }),
      Row<SDK_Session::MouseStateMessage>(
          [](auto& m, const auto& f) { f(m.mouseState, 193, "mouseState"); }),
      Row<SDK_Session::LockModeChangeMessage>(
          [](auto& m, const auto& f) { f(m.lockMode, 193, "lockMode"); }),
      Row<SDK_Session::FlexibleMessage>(
          [](auto& m, const auto& f) { f(m.text, std::string("flex-1"), "text"); }),
      Row<SDK_AVStream::DisplayModeMessage>([](auto& m, const auto& f) {
        f(m.occupy, 100111, "occupy");
        f(m.authorizeMode, -100222, "authorizeMode");
      }),
      Row<SDK_AVStream::MediaPortMessage>([](auto& m, const auto& f) {
        // This class is also a ResponseMessage, as DowncastsFollowTheClass shows. Its row starts
        // with the two response fields, so a copy that took only the derived part would be caught.
        f(m.result, 100111, "result");
        f(m.failReason, std::string("medi-2"), "failReason");
        f(m.videoPort, 100333, "videoPort");
        f(m.audioPort, -100444, "audioPort");
        f(m.ctcpPort, 100555, "ctcpPort");
        f(m.mediaArg, -100666, "mediaArg");
      }),
      Row<SDK_AVStream::TouchbackPortMessage>([](auto& m, const auto& f) {
        f(m.result, 100111, "result");
        f(m.failReason, std::string("touc-2"), "failReason");
        f(m.touchPort, 100333, "touchPort");
      }),
      Row<SDK_AVStream::DisplayDirectionMessage>([](auto& m, const auto& f) {
        f(m.direction, 100111, "direction");
        f(m.pictureWidth, -100222, "pictureWidth");
        f(m.pictureHeight, 100333, "pictureHeight");
      }),
      Row<SDK_AVStream::DisplaySizeMessage>([](auto& m, const auto& f) {
        f(m.width, 100111, "width");
        f(m.height, -100222, "height");
        f(m.keepSending, 195, "keepSending");
        f(m.desireFps, -100444, "desireFps");
      }),
      Row<SDK_AVStream::TouchRequestMessage>(
          [](auto& m, const auto& f) { f(m.open, 193, "open"); }),
      Row<SDK_AVStream::RatioRequestMessage>(
          [](auto& m, const auto& f) { f(m.fill, 193, "fill"); }),
      Row<SDK_AVStream::PptStatusMessage>(
          [](auto& m, const auto& f) { f(m.showing, 193, "showing"); }),
      Row<SDK_AVStream::PptOperateMessage>([](auto& m, const auto& f) { f(m.key, 100111, "key"); }),
      Row<SDK_AVStream::PreviewDisplayModeMessage>([](auto& m, const auto& f) {
        f(m.previewPort, 100111, "previewPort");
        f(m.previewWidth, -100222, "previewWidth");
        f(m.previewHeight, 100333, "previewHeight");
        f(m.previewArg0, -100444, "previewArg0");
        f(m.previewArg1, 100555, "previewArg1");
      }),
      Row<SDK_AVStream::ViewClientMessage>(
          [](auto& m, const auto& f) { f(m.viewValue, 100111, "viewValue"); }),
      Row<SDK_AVStream::CtcpPortMessage>(
          [](auto& m, const auto& f) { f(m.clientPort, 100111, "clientPort"); }),
      Row<SDK_Control::ControlRequestMessage>(
          [](auto& m, const auto& f) { f(m.controlType, 100111, "controlType"); }),
      Row<SDK_Control::SocketPortMessage>([](auto& m, const auto& f) {
        f(m.result, 100111, "result");
        f(m.failReason, std::string("sock-2"), "failReason");
        f(m.port, 100333, "port");
        f(m.info, -100444, "info");
      }),
      Row<SDK_Control::KeyBoardTextMessage>(
          [](auto& m, const auto& f) { f(m.text, std::string("keyb-1"), "text"); }),
      Row<SDK_Control::CoordinateMessage>([](auto& m, const auto& f) {
        // Above the range of a signed int and odd, so a detour through int or float would change
        // it.
        f(m.timestamp, 0x80000001u, "timestamp");
        f(m.valid, 194, "valid");
        f(m.x, 3.25, "x");
        // Has no exact binary form, so a double that was rounded through float on its way would no
        // longer compare equal.
        f(m.y, -4.5e-3, "y");
        f(m.x2, 5.25, "x2");
        f(m.y2, -6.5e-3, "y2");
        f(m.localPort, 100777, "localPort");
      }),
      Row<SDK_Control::CursorMoveMessage>([](auto& m, const auto& f) {
        f(m.value1, 100111, "value1");
        f(m.value2, -100222, "value2");
        f(m.value3, 100333, "value3");
      }),
      Row<SDK_Control::VolumeControlMessage>([](auto& m, const auto& f) {
        f(m.value1, 100111, "value1");
        f(m.value2, -100222, "value2");
        f(m.value3, 100333, "value3");
      }),
      Row<SDK_Control::FunctionKeyMessage>([](auto& m, const auto& f) {
        f(m.value1, 100111, "value1");
        f(m.value2, -100222, "value2");
        f(m.value3, 100333, "value3");
      }),
      Row<SDK_Control::TouchMessage>([](auto& m, const auto& f) {
        f(m.flag, 193, "flag");
        f(m.value1, -100222, "value1");
        f(m.value2, 100333, "value2");
      }),
      Row<SDK_Control::KeyboardMessage>([](auto& m, const auto& f) {
        f(m.timestamp, 0x80000001u, "timestamp");
        f(m.key, -100222, "key");
        f(m.value2, 100333, "value2");
        f(m.value3, -100444, "value3");
        f(m.localPort, 100555, "localPort");
      }),
      Row<SDK_Desktop::RDRequestMessage>([](auto& m, const auto& f) {
        f(m.screenWidth, 100111, "screenWidth");
        f(m.screenHeight, -100222, "screenHeight");
      }),
      Row<SDK_Desktop::RDResponseMessage>([](auto& m, const auto& f) {
        f(m.result, 100111, "result");
        f(m.failReason, std::string("rdre-2"), "failReason");
        f(m.port, 100333, "port");
        f(m.width, -100444, "width");
        f(m.height, 100555, "height");
      }),
      Row<SDK_Desktop::CastStartMessage>([](auto& m, const auto& f) {
        f(m.port, 100111, "port");
        f(m.ip, std::string("cast-2"), "ip");
      }),
      Row<SDK_Desktop::MarkStateMessage>(
          [](auto& m, const auto& f) { f(m.markState, 193, "markState"); }),
      Row<SDK_Desktop::MarkModeMessage>([](auto& m, const auto& f) {
        f(m.markMode, 193, "markMode");
        f(m.markValue, -100222, "markValue");
      }),
      Row<SDK_Byod::DeviceRequestMessage>(
          [](auto& m, const auto& f) { f(m.deviceTypes, 100111, "deviceTypes"); }),
      Row<SDK_Byod::DeviceResponseMessage>([](auto& m, const auto& f) {
        f(m.value1, 100111, "value1");
        f(m.value2, -100222, "value2");
        // The nested lists are the part of this message that a shallow copy could share;
        // DeviceResponseCopyHasItsOwnLists looks at that separately.
        f(m.devices, MakeByodDeviceInfos(3), "devices");
      }),
      Row<SDK_Byod::StartRequestMessage>([](auto& m, const auto& f) {
        f(m.sessionId, std::string("star-1"), "sessionId");
        f(m.audioDeviceId, std::string("star-2"), "audioDeviceId");
        f(m.videoDeviceId, std::string("star-3"), "videoDeviceId");
      }),
      Row<SDK_Byod::StartResponseMessage>([](auto& m, const auto& f) {
        f(m.text, std::string("star-1"), "text");
        f(m.value1, -100222, "value1");
        f(m.value2, 100333, "value2");
      }),
      Row<SDK_Byod::VerificationRequestMessage>([](auto& m, const auto& f) {
        f(m.text, std::string("veri-1"), "text");
        f(m.value1, -100222, "value1");
        f(m.value2, 100333, "value2");
      }),
      Row<SDK_Byod::VerificationResponseMessage>([](auto& m, const auto& f) {
        f(m.text, std::string("veri-1"), "text");
        f(m.result, -100222, "result");
        // The seeds are again the places in the row, so the two structs also start with different
        // numbers, 3 and 4.
        f(m.video, MakeByodVideo(3), "video");
        f(m.audio, MakeByodAudio(4), "audio");
      }),
      Row<SDK_Byod::ControlRequestMessage>([](auto& m, const auto& f) {
        f(m.text, std::string("cont-1"), "text");
        f(m.code, -100222, "code");
      }),
      Row<SDK_Byod::ControlResponseMessage>([](auto& m, const auto& f) {
        f(m.sessionId, std::string("cont-1"), "sessionId");
        f(m.code, -100222, "code");
        f(m.extra, MakeByodExtraInfo(3), "extra");
      }),
      Row<SDK_DocFile::DLRequestMessage>([](auto& m, const auto& f) {
        f(m.value1, 100111, "value1");
        f(m.flag, 194, "flag");
        f(m.text1, std::string("dlre-3"), "text1");
        f(m.text2, std::string("dlre-4"), "text2");
        f(m.text3, std::string("dlre-5"), "text3");
      }),
      Row<SDK_DocFile::DLFileTransferMessage>([](auto& m, const auto& f) {
        f(m.port, 100111, "port");
        // Negative and more than twice 2^32 in size, so both the upper half and the sign have to
        // be carried.
        f(m.fileSize, -9773436690LL, "fileSize");
        f(m.reference, std::string("dlfi-3"), "reference");
        f(m.fileName, std::string("dlfi-4"), "fileName");
        f(m.md5, std::string("dlfi-5"), "md5");
        f(m.text, std::string("dlfi-6"), "text");
        f(m.source, 100777, "source");
        f(m.state, -100888, "state");
        f(m.clientIp, std::string("dlfi-9"), "clientIp");
        f(m.clientPort, -101110, "clientPort");
      }),
      Row<SDK_FileTransport::FileUploadRequestMsg>([](auto& m, const auto& f) {
        f(m.value1, 100111, "value1");
        f(m.value2, -9773436690LL, "value2");
        f(m.flag, 195, "flag");
        f(m.files, MakeFileAttrs(4), "files");
      }),
      Row<SDK_FileTransport::FileUploadResponseMsg>([](auto& m, const auto& f) {
        f(m.result, 100111, "result");
        f(m.token, std::string("file-2"), "token");
        f(m.url, std::string("file-3"), "url");
        f(m.key, std::string("file-4"), "key");
      }),
      Row<SDK_FileTransport::FileTransportControlMsg>([](auto& m, const auto& f) {
        // A member apart from the header's command of the same name. Filling the body leaves the
        // header's one at 0xF2, where ExpectHeader, looking through the base class, still expects
        // it.
        f(m.command, 100111, "command");
        f(m.value2, -100222, "value2");
      }),
      Row<SDK_FileTransport::FileDownloadRequestMsg>([](auto& m, const auto& f) {
        f(m.value1, 100111, "value1");
        f(m.value2, -9773436690LL, "value2");
        f(m.files, MakeFileAttrs(3), "files");
      }),
      Row<SDK_FileTransport::FileDownloadResponseMsg>(
          [](auto& m, const auto& f) { f(m.answer, 100111, "answer"); }),
      Row<SDK_FileTransport::FileProgressNotifyMsg>([](auto& m, const auto& f) {
        f(m.value1, 100111, "value1");
        f(m.value2, -100222, "value2");
        f(m.value3, 100333, "value3");
      }),
      Row<SDK_FileTransport::FileTransportResultNotifyMsg>([](auto& m, const auto& f) {
        f(m.value1, 100111, "value1");
        f(m.value2, -100222, "value2");
        f(m.value3, 100333, "value3");
      }),
      // END ROWS
  };
}

// Each TEST_P below runs once for every row of AllRows, under a test name of its own.
class MessageCatalogue : public ::testing::TestWithParam<CatalogueRow> {};

TEST_P(MessageCatalogue, CopyConstructionKeepsEveryField) {
  const CatalogueRow& row = GetParam();
  auto source = row.make();
  row.fill(*source);
  auto copy = row.copyConstruct(*source);
  row.check(*copy, row.name + " copy-constructed");
  // The source is checked again because a copy must not move strings or lists out of it.
  row.check(*source, row.name + " source after copy");
}

// Separate from construction, since a class can define its two copy operations differently and
// drop a field in only one of them.
TEST_P(MessageCatalogue, CopyAssignmentKeepsEveryField) {
  const CatalogueRow& row = GetParam();
  auto source = row.make();
  row.fill(*source);
  auto copy = row.copyAssign(*source);
  row.check(*copy, row.name + " copy-assigned");
}

// ParseInto fills an object whose class is already chosen. Parse would not do here, because the
// group set by FillHeader belongs to no registered class.
TEST_P(MessageCatalogue, SerialiserRoundTripKeepsEveryField) {
  const CatalogueRow& row = GetParam();
  auto source = row.make();
  row.fill(*source);
  for (bool framed : {false, true}) {
    auto bytes = DifferentProtocol::Serialize(source, framed);
    ASSERT_TRUE(bytes);
    // The framed form puts four bytes in front of the message, which ParseInto does not expect;
    // the bare form starts with the message itself.
    const size_t skip = framed ? 4 : 0;
    // A new object for each form, so values from the first pass cannot hide a field that the
    // second one fails to read.
    auto parsed = row.make();
    ASSERT_TRUE(DifferentProtocol::ParseInto(bytes->Data() + skip, bytes->Size() - skip, *parsed));
    row.check(*parsed, row.name + (framed ? " framed" : " bare"));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryClass, MessageCatalogue, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<CatalogueRow>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // GoogleTest allows only letters, digits and underscores in a test
                             // name, so SDK_Control::TouchMessage becomes
                             // SDK_Control__TouchMessage. The namespace has to stay in: without it
                             // the two ControlRequestMessage classes would clash.
                             if (c == ':') c = '_';
                           }
                           return name;
                         });

// Every registered class comes back from Parse as itself, found by its code
// alone; every range row is tried at both ends.
TEST(MessageCatalogue, EveryRegisteredCodeParsesToItsClass) {
  // Kept in a local because `row` below points into it.
  const std::vector<CatalogueRow> rows = AllRows();
  for (const auto& entry : MessageRegistry::Entries()) {
    const CatalogueRow* row = nullptr;
    for (const auto& candidate : rows) {
      if (candidate.name == entry.className) row = &candidate;
    }
    // Ends the test at the first registered class without a row, as the pointer is used right
    // after.
    ASSERT_NE(row, nullptr) << entry.className << " is not in the catalogue";
    // A row with a single code has both ends equal and is simply tried twice. The casts to int
    // make the codes print as numbers later on.
    for (int command : {int(entry.firstCommand), int(entry.lastCommand)}) {
      // Entries are compared by address: where ranges overlap, Find names the one entry that owns
      // the code, and the other is skipped at that end.
      if (MessageRegistry::Find(entry.group, command) != &entry) continue;  // claimed earlier
      const std::string where =
          row->name + " as (" + std::to_string(entry.group) + "," + std::to_string(command) + ")";
      auto source = row->make();
      row->fill(*source);
      // Has to follow fill, which would put 0xF1 and 0xF2 back. From here on group and command are
      // the only hint Parse gets about the class.
      source->group = entry.group;
      source->command = static_cast<uint8_t>(command);
      auto bytes = DifferentProtocol::Serialize(source, false);
      ASSERT_TRUE(bytes) << where;
      auto parsed = DifferentProtocol::Parse(bytes->Data(), bytes->Size());
      ASSERT_TRUE(parsed) << where;
      EXPECT_EQ(parsed->group, entry.group) << where;
      EXPECT_EQ(parsed->command, command) << where;
      // Restored only after the comparison above, because ExpectHeader insists on the filled
      // values.
      parsed->group = 0xF1;  // as filled, so that the row's check applies
      parsed->command = 0xF2;
      row->check(*parsed, where);
    }
  }
}

// Changes both kinds of copy at each level, namely a member, an inner list and the outer list, and
// then looks for any trace of that in the source.
TEST(MessageCatalogue, DeviceResponseCopyHasItsOwnLists) {
  SDK_Byod::DeviceResponseMessage source;
  source.devices = MakeByodDeviceInfos(1);
  ASSERT_EQ(source.devices.size(), 2u);
  ASSERT_EQ(source.devices.front().resolutions.size(), 3u);
  // A snapshot to compare with at the end; the source itself is not touched after this.
  const auto original = source.devices;

  SDK_Byod::DeviceResponseMessage copy(source);
  SDK_Byod::DeviceResponseMessage assigned;
  assigned = source;
  // Looping over pointers changes the two real objects and not temporary copies of them.
  for (SDK_Byod::DeviceResponseMessage* changed : {&copy, &assigned}) {
    EXPECT_EQ(changed->devices, original);
    changed->devices.front().resolutions.front().width = 1;
    changed->devices.front().resolutions.pop_back();
    changed->devices.back().deviceId = "changed";
    // Comes last, because the edits before it need the front device. The edits would still be
    // visible in the source if the inner lists were shared.
    changed->devices.pop_front();
  }
  EXPECT_EQ(source.devices, original);
}

// Built from a received frame, a BYOD message is exactly a default one: same
// bytes on the wire, and the fields read back as zero and empty.
TEST(MessageCatalogue, ByodFrameConstructorsGiveEmptyMessages) {
  auto frame = std::make_shared<SDK_Message::MessageFrame>();
  // Non-zero bytes, so a constructor that read them into its fields would give a message unlike
  // the default one.
  frame->bytes = {1, 2, 3, 4};
  // A null frame has to give the same result as a filled one.
  const std::shared_ptr<SDK_Message::MessageFrame> none;
  using Make = std::function<std::shared_ptr<MessageHeader>(
      const std::shared_ptr<SDK_Message::MessageFrame>&)>;
  // Pairs a default message with a function that builds the same class from a frame. The function
  // type returns the base pointer, which lets eight classes share one loop.
  const std::vector<std::pair<std::shared_ptr<MessageHeader>, Make>> cases = {
      {std::make_shared<SDK_Byod::DeviceRequestMessage>(),
       [](auto& f) { return std::make_shared<SDK_Byod::DeviceRequestMessage>(f); }},
      {std::make_shared<SDK_Byod::DeviceResponseMessage>(),
       [](auto& f) { return std::make_shared<SDK_Byod::DeviceResponseMessage>(f); }},
      {std::make_shared<SDK_Byod::StartRequestMessage>(),
       [](auto& f) { return std::make_shared<SDK_Byod::StartRequestMessage>(f); }},
      {std::make_shared<SDK_Byod::StartResponseMessage>(),
       [](auto& f) { return std::make_shared<SDK_Byod::StartResponseMessage>(f); }},
      {std::make_shared<SDK_Byod::VerificationRequestMessage>(),
       [](auto& f) { return std::make_shared<SDK_Byod::VerificationRequestMessage>(f); }},
      {std::make_shared<SDK_Byod::VerificationResponseMessage>(),
       [](auto& f) { return std::make_shared<SDK_Byod::VerificationResponseMessage>(f); }},
      {std::make_shared<SDK_Byod::ControlRequestMessage>(),
       [](auto& f) { return std::make_shared<SDK_Byod::ControlRequestMessage>(f); }},
      {std::make_shared<SDK_Byod::ControlResponseMessage>(),
       [](auto& f) { return std::make_shared<SDK_Byod::ControlResponseMessage>(f); }},
  };
  for (const auto& [plain, make] : cases) {
    auto expected = DifferentProtocol::Serialize(plain, false);
    ASSERT_TRUE(expected);
    for (const auto& argument : {frame, none}) {
      auto built = make(argument);
      // Equal bytes alone would not prove the class, since two classes with the same field types
      // can look alike once serialised.
      EXPECT_EQ(typeid(*built), typeid(*plain));
      auto bytes = DifferentProtocol::Serialize(built, false);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(bytes->Bytes(), expected->Bytes()) << plain->ClassName();
    }
  }
  // The bytes above only say "equal to default"; pin what default is.
  SDK_Byod::VerificationResponseMessage verification(frame);
  EXPECT_EQ(verification.version, 0);
  EXPECT_EQ(verification.sequence, 0u);
  EXPECT_TRUE(verification.text.empty());
  EXPECT_EQ(verification.result, 0);
  // Compared with a value-initialised struct, which covers all its members at once.
  EXPECT_EQ(verification.video, SDK_Byod::ByodVideo{});
  EXPECT_EQ(verification.audio, SDK_Byod::ByodAudio{});
  SDK_Byod::DeviceResponseMessage devices(frame);
  EXPECT_TRUE(devices.devices.empty());
  EXPECT_EQ(frame->bytes.size(), 4u);  // the frame is left alone
}

// Services tell the classes apart with dynamic_pointer_cast on the base pointer.
TEST(MessageCatalogue, DowncastsFollowTheClass) {
  // The name misleads: CloseResponseMessage is not derived from ResponseMessage, so a cast to that
  // class does not catch it.
  std::shared_ptr<MessageHeader> close = std::make_shared<SDK_Message::CloseResponseMessage>();
  EXPECT_TRUE(std::dynamic_pointer_cast<SDK_Message::CloseResponseMessage>(close));
  EXPECT_FALSE(std::dynamic_pointer_cast<SDK_AVStream::DisplaySizeMessage>(close));
  EXPECT_FALSE(std::dynamic_pointer_cast<SDK_Message::ResponseMessage>(close));

  std::shared_ptr<MessageHeader> port = std::make_shared<SDK_AVStream::MediaPortMessage>();
  // MediaPortMessage does derive from ResponseMessage. Code that tells the two apart has to try
  // the more specific class first, since the base cast succeeds as well.
  EXPECT_TRUE(std::dynamic_pointer_cast<SDK_Message::ResponseMessage>(port));
  EXPECT_FALSE(std::dynamic_pointer_cast<SDK_AVStream::TouchbackPortMessage>(port));

  // Same names in two groups are two classes.
  std::shared_ptr<MessageHeader> byod = std::make_shared<SDK_Byod::ControlRequestMessage>();
  // ControlRequestMessage exists in the BYOD and in the control namespace, and neither casts to
  // the other.
  EXPECT_FALSE(std::dynamic_pointer_cast<SDK_Control::ControlRequestMessage>(byod));

  // A plain header, as a header-only code parses, casts to nothing.
  std::shared_ptr<MessageHeader> plain = MessageRegistry::Create(MessageGroup::kAVStream, 112);
  EXPECT_FALSE(std::dynamic_pointer_cast<SDK_Message::ResponseMessage>(plain));
  EXPECT_FALSE(std::dynamic_pointer_cast<SDK_AVStream::DisplaySizeMessage>(plain));
}

}  // namespace
