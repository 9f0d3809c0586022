// The codes the library sends and acts on, and the class each one carries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelcast/message/MessageRegistry.h"

using namespace kelcast;

namespace {

// One expected mapping from a group and command pair to the name that the built message's
// ClassName() must return.
struct Code {
  int group;
  int command;
  const char* className;
};

// Rows using this name also state that the code has no body, because the test derives the expected
// HasBody result from it. It is a constant initialised before kCodes, which copies the pointer.
const char* const kHeader = "SDK_Message::MessageHeader";

// To cover a new code, add a row with the fully qualified class name; the short name isn't enough,
// as ControlRequestMessage exists in both SDK_Control and SDK_Byod. Several codes may share a
// class.
const std::vector<Code> kCodes = {
    // Sent by the library.
    {1, 5, "SDK_Session::FullScreenMessage"},
    {1, 66, "SDK_Session::FlexibleMessage"},
    {3, 1, "SDK_Control::ControlRequestMessage"},
    {3, 2, kHeader},
    {3, 29, "SDK_Control::CoordinateMessage"},
    {3, 7, "SDK_Control::CoordinateMessage"},  // any mouse action code
    {3, 30, "SDK_Control::KeyboardMessage"},
    {3, 81, kHeader},
    {4, 1, "SDK_Desktop::RDRequestMessage"},
    {4, 2, "SDK_Desktop::CastStartMessage"},
    {4, 3, kHeader},
    {6, 2, "SDK_AVStream::DisplayModeMessage"},
    {6, 3, kHeader},
    {6, 4, "SDK_AVStream::DisplayDirectionMessage"},
    {6, 6, "SDK_AVStream::TouchRequestMessage"},
    {6, 7, "SDK_AVStream::RatioRequestMessage"},
    {6, 9, "SDK_AVStream::PptStatusMessage"},
    {6, 12, "SDK_AVStream::CtcpPortMessage"},
    {11, 5, "SDK_DocFile::DLFileTransferMessage"},
    {18, 1, "SDK_Byod::DeviceRequestMessage"},
    {18, 2, "SDK_Byod::StartRequestMessage"},
    {18, 4, "SDK_Byod::ControlResponseMessage"},
    {20, 1, "SDK_FileTransport::FileUploadRequestMsg"},
    {20, 4, "SDK_FileTransport::FileDownloadResponseMsg"},
    // Acted on.
    {6, 101, kHeader},
    {6, 102, "SDK_AVStream::MediaPortMessage"},
    {6, 103, "SDK_Message::CloseResponseMessage"},
    {6, 105, "SDK_AVStream::DisplaySizeMessage"},
    {6, 106, "SDK_AVStream::TouchbackPortMessage"},
    {6, 108, kHeader},
    {6, 110, "SDK_AVStream::PptOperateMessage"},
    {6, 111, "SDK_AVStream::PreviewDisplayModeMessage"},
    {6, 112, kHeader},
    {6, 113, kHeader},
    {4, 5, kHeader},
    {4, 101, "SDK_Desktop::RDResponseMessage"},
    {4, 103, "SDK_Message::CloseResponseMessage"},
    {3, 101, "SDK_Control::SocketPortMessage"},
    {3, 102, kHeader},
    {18, 101, "SDK_Byod::DeviceResponseMessage"},
    {18, 103, "SDK_Byod::VerificationResponseMessage"},
    {18, 104, "SDK_Byod::ControlRequestMessage"},
    {11, 105, "SDK_DocFile::DLFileTransferMessage"},
    {20, 2, "SDK_FileTransport::FileTransportControlMsg"},
    {20, 3, "SDK_FileTransport::FileTransportResultNotifyMsg"},
    {20, 30, "SDK_FileTransport::FileProgressNotifyMsg"},
    {20, 101, "SDK_FileTransport::FileUploadResponseMsg"},
    {20, 102, "SDK_FileTransport::FileDownloadRequestMsg"},
    // Nobody's: a plain header.
    {6, 104, kHeader},
    {6, 107, kHeader},
    {6, 109, kHeader},
    {3, 103, kHeader},
    {0, 0, kHeader},
    {255, 255, kHeader},
};

// Checks each row against three registry calls that have to agree: Create for the object, HasBody
// for the presence of a body, and Find for the registered entry.
TEST(MessageRegistry, EachCodeBuildsItsClass) {
  for (const Code& code : kCodes) {
    // Labels failures with the code, for example "6,102", since all rows run in one loop.
    const std::string where = std::to_string(code.group) + "," + std::to_string(code.command);
    auto message = MessageRegistry::Create(code.group, code.command);
    // Stops before the dereferences below; a null message ends the test, while the EXPECT failures
    // let the remaining rows run.
    ASSERT_TRUE(message) << where;
    EXPECT_STREQ(message->ClassName(), code.className) << where;
    EXPECT_EQ(message->group, code.group) << where;
    EXPECT_EQ(message->command, code.command) << where;
    // A fresh message carries the requested code but no sequence number yet.
    EXPECT_EQ(message->sequence, 0u) << where;
    // The std::string makes this a comparison of characters rather than pointers. For 6,112 the
    // name equals kHeader, so HasBody must be false; for 6,102 it is MediaPortMessage, so it must
    // be true.
    EXPECT_EQ(MessageRegistry::HasBody(code.group, code.command),
              std::string(code.className) != kHeader)
        << where;
    const MessageRegistry::Entry* entry = MessageRegistry::Find(code.group, code.command);
    // A missing entry is accepted, since the table also holds codes that belong to nobody and
    // still build a plain header. Where an entry exists, its name must match the built class.
    if (entry != nullptr) {
      EXPECT_STREQ(entry->className, code.className) << where;
    }
  }
}

}  // namespace
