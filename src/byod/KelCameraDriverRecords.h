// The 64-byte records of the local connection to the virtual camera driver.
// Every field is 32-bit little-endian; bytes not listed are 0 in what the PC
// sends and are not examined in what it receives.
//
//   handshake, PC to driver:   0 type 7440, 4 process identifier
//   handshake answer:          byte 4 nonzero when the driver accepts
//   picture request, driver:   4 tag A, 8 tag B, 12 width, 16 height,
//                              24 buffer size, 32 buffer address in the PC process
//   picture reply, PC:         0 type 7443, 4 tag A, 8 tag B
//
// Pure functions of bytes; any thread.
#pragma once

#include <cstdint>

namespace kelcast {

class KelCameraDriverRecords {
 public:
  static constexpr int kRecordBytes = 64;
  static constexpr uint32_t kHandshakeType = 7440;
  static constexpr uint32_t kReplyType = 7443;

  struct PictureRequest {
    uint32_t tagA = 0;
    uint32_t tagB = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t bufferSize = 0;
    uint32_t bufferAddress = 0;
  };

  static void BuildHandshake(uint32_t processId, uint8_t* record);
  static bool HandshakeAccepted(const uint8_t* answer) { return answer[4] != 0; }
  static PictureRequest ParseRequest(const uint8_t* record);
  // The size the request asks for, when a picture of that size can be made
  // and fits the largest buffer a driver gets (maxPictureBytes, 3 bytes a pixel).
  static bool SizeUsable(const PictureRequest& request, uint64_t maxPictureBytes);
  static void BuildReply(const PictureRequest& request, uint8_t* record);
  // What a driver sends (its side, for peers and tests).
  static void BuildRequest(const PictureRequest& request, uint8_t* record);
};

}  // namespace kelcast
