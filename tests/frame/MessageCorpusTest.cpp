// The parser fuzzer's seeds in fuzz/corpus/message_parser are serialised
// messages. This test keeps them in step with the encoding: every seed file
// must hold exactly what serialising its message gives today. Run with
// KEL_WRITE_FUZZ_CORPUS=1 to (re)write them after a deliberate format change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkByod.h"
#include "kelcast/message/SdkControl.h"
#include "kelcast/message/SdkDesktop.h"
#include "kelcast/message/SdkDocFile.h"
#include "kelcast/message/SdkFileTransport.h"

using namespace kelcast;

namespace {

using SDK_Message::MessageHeader;

// The directory is appended to KEL_SOURCE_DIR with no separator in between, so the macro has to
// end in a slash.
std::string CorpusDir() { return std::string(KEL_SOURCE_DIR) + "fuzz/corpus/message_parser/"; }

// Fills only the header fields and returns the concrete type, so that the caller can set body
// fields before the pointer is converted to MessageHeader in the seed list. T therefore has to
// derive from MessageHeader.
template <class T>
std::shared_ptr<T> Make(uint8_t group, uint8_t command, uint32_t sequence) {
  auto m = std::make_shared<T>();
  m->group = group;
  m->command = command;
  m->sequence = sequence;
  return m;
}

// Pairs each seed's file name with its message. Names must be unique: with a duplicate, a write
// run would pass, since each file is read back at once, but the later seed would overwrite the
// earlier one and the next plain run would fail. A new entry needs a write run to create its file.
std::vector<std::pair<std::string, std::shared_ptr<MessageHeader>>> Seeds() {
  std::vector<std::pair<std::string, std::shared_ptr<MessageHeader>>> seeds;
  {
    auto m = Make<SDK_AVStream::DisplayModeMessage>(6, 2, 1);
    m->occupy = 1;
    m->authorizeMode = 2;
    seeds.emplace_back("av_start_request", m);
  }
  {
    auto m = Make<SDK_AVStream::MediaPortMessage>(6, 102, 1);
    m->version = 63;
    m->result = 1;
    m->videoPort = 41000;
    m->audioPort = 41001;
    m->ctcpPort = 41002;
    seeds.emplace_back("av_media_port", m);
  }
  {
    auto m = Make<SDK_Message::CloseResponseMessage>(6, 103, 2);
    m->reason = 3;
    m->headerText = "closed";
    seeds.emplace_back("av_close", m);
  }
  {
    auto m = Make<SDK_AVStream::DisplaySizeMessage>(6, 105, 3);
    m->width = 1920;
    m->height = 1080;
    m->keepSending = 1;
    m->desireFps = 30;
    seeds.emplace_back("av_display_size", m);
  }
  seeds.emplace_back("av_release", Make<MessageHeader>(6, 112, 4));
  {
    auto m = Make<SDK_Control::CoordinateMessage>(3, 29, 5);
    m->timestamp = 1234;
    m->valid = 1;
    // Both coordinates have fractions that binary floating point holds exactly (.5 and .25), so
    // the stored bytes don't depend on rounding.
    m->x = 32767.5;
    m->y = 100.25;
    m->localPort = 5000;
    seeds.emplace_back("control_wheel", m);
  }
  {
    auto m = Make<SDK_Control::KeyboardMessage>(3, 30, 6);
    m->version = 70;
    m->key = 65;
    m->localPort = 5000;
    seeds.emplace_back("control_key", m);
  }
  {
    // A mouse datagram whose action code is the control request's.
    auto m = Make<SDK_Control::CoordinateMessage>(3, 1, 13);
    // MessageRegistryTest expects 3,1 to build a ControlRequestMessage, so this body belongs to
    // that code only on the datagram channel.
    m->timestamp = 20;
    m->valid = 1;
    m->x = 32767.5;
    m->y = 32767.5;
    seeds.emplace_back("datagram_mouse_action1", m);
  }
  seeds.emplace_back("datagram_keep_alive", Make<MessageHeader>(3, 81, 14));
  {
    auto m = Make<SDK_Desktop::RDResponseMessage>(4, 101, 7);
    // A negative result puts a signed value into the corpus.
    m->result = -2;
    m->failReason = "refused";
    m->port = 42000;
    seeds.emplace_back("desktop_answer", m);
  }
  {
    auto m = Make<SDK_Byod::DeviceResponseMessage>(18, 101, 8);
    SDK_Byod::ByodDeviceInfo camera;
    camera.type = 1;
    camera.deviceId = "cam0";
    camera.deviceName = "Front camera";
    camera.resolutions = {{1280, 720}, {640, 480}};
    SDK_Byod::ByodDeviceInfo mic;
    mic.type = 2;
    mic.deviceId = "mic0";
    // One fully filled device and one whose name and resolutions stay at their defaults, so the
    // list mixes both shapes.
    m->devices = {camera, mic};
    seeds.emplace_back("byod_devices", m);
  }
  {
    auto m = Make<SDK_Byod::VerificationResponseMessage>(18, 103, 9);
    m->result = 1;
    // These values are matched by position, so reordering the fields of either struct would change
    // what the seed means.
    m->video = {1, 43000, 0, 0, 0};
    m->audio = {1, 43001, 0, 44100, 2, 16};
    seeds.emplace_back("byod_verification", m);
  }
  {
    auto m = Make<SDK_DocFile::DLFileTransferMessage>(11, 105, 10);
    m->port = 44000;
    // Larger than 4294967295, the top of an unsigned 32-bit integer, so a size cut to 32 bits
    // would change the value.
    m->fileSize = 5000000000LL;
    m->fileName = "cmVwb3J0LnBkZg==";
    m->md5 = "d41d8cd98f00b204e9800998ecf8427e";
    m->source = 1;
    seeds.emplace_back("doc_offer", m);
  }
  {
    auto m = Make<SDK_FileTransport::FileDownloadRequestMsg>(20, 102, 11);
    m->value1 = 1;
    SDK_FileTransport::FileAttr file;
    file.name = "slides.zip";
    file.size = 2048;
    file.url = "http://127.0.0.1:8080/slides.zip";
    file.action = 2;
    m->files = {file};
    seeds.emplace_back("file_download_offer", m);
  }
  {
    // A code nobody registered, with a body: the parser keeps the header.
    auto m = Make<SDK_AVStream::ViewClientMessage>(6, 104, 12);
    m->viewValue = 7;
    seeds.emplace_back("unknown_code", m);
  }
  return seeds;
}

TEST(MessageCorpus, SeedFilesMatchTheEncoding) {
  // Only the presence of the variable counts: KEL_WRITE_FUZZ_CORPUS=0 also turns writing on.
  const bool write = std::getenv("KEL_WRITE_FUZZ_CORPUS") != nullptr;
  for (const auto& [name, message] : Seeds()) {
    auto bytes = DifferentProtocol::Serialize(message, false);
    // The ASSERT checks end the whole test, so seeds after a failing one are neither compared nor
    // rewritten.
    ASSERT_TRUE(bytes) << name;
    const std::string path = CorpusDir() + name;
    // The stream lives only in this block. Its destructor flushes and closes the file before the
    // read below, which then checks what actually reached the disk.
    if (write) {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes->Data()), bytes->Size());
      ASSERT_TRUE(out.good()) << path;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path << " missing (run with KEL_WRITE_FUZZ_CORPUS=1)";
    // The extra parentheses stop this from being parsed as a function declaration. Stream buffer
    // iterators keep whitespace bytes, which formatted reads would skip.
    const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    // EXPECT rather than ASSERT lets one run list every stale file.
    EXPECT_EQ(stored, bytes->Bytes()) << path << " is stale";
    // One channel accepting the bytes is enough; the datagram parse runs only when the default one
    // yields nothing.
    EXPECT_TRUE(DifferentProtocol::Parse(stored.data(), stored.size()) ||
                DifferentProtocol::Parse(stored.data(), stored.size(), MessageChannel::kDatagram))
        << name;
  }
}

}  // namespace
