/*
 * Plays the driver's end of the camera link: a worker thread accepts a connection, exchanges the
 * handshake, opens the picture buffer shared by the named process and publishes socket and area
 * together under mutex_. Picture requests then run on the caller's thread over that socket, while
 * the worker goes back to accepting. The pixels travel through the shared buffer, not the socket,
 * so a caller waits for the handshake, sends a request, and then reads the area and can decode its
 * test pattern.
 */
#include "tools/receiver/VirtualCameraDriver.h"

#include <chrono>
#include <cstring>

#include "frame/ByteOrder.h"
#include "frame/KelLog.h"
#include "platform/camera/KelCameraPictureBuffer.h"
#include "platform/net/SocketBuilder.h"
#include "platform/shm/KelSharedMemory.h"
#include "tools/receiver/ReverseScreenPattern.h"

namespace kelcast {

using ByteOrder::GetLittleEndian32;
using Records = KelCameraDriverRecords;

namespace {
// Reads exactly `size` bytes within timeoutMs; false on time-out, error or close.
bool ReadExactly(SOCKET s, uint8_t* out, int size, int timeoutMs) {
  // One deadline covers the whole record, however many pieces it comes in: with 5000 ms allowed
  // and 40 of 64 bytes in after 3000 ms, the other 24 have 2000 ms left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{s, POLLIN, 0};
    const int n = SocketPoll(&p, 1, static_cast<int>(left));
    if (n < 0 && WSAGetLastError() == WSAEINTR) continue;
    if (n <= 0) return false;
    const int r = static_cast<int>(SocketReceive(s, out + got, size - got, 0));
    if (r <= 0) return false;
    got += r;
  }
  return true;
}
}  // namespace

VirtualCameraDriver::VirtualCameraDriver() = default;
VirtualCameraDriver::~VirtualCameraDriver() { Shutdown(); }

bool VirtualCameraDriver::Listen(uint16_t port) {
  listener_ = SocketBuilder::Listen("127.0.0.1", port, &port_);
  if (listener_ == INVALID_SOCKET) return false;
  worker_ = std::thread([this] { Serve(); });
  return true;
}

void VirtualCameraDriver::Shutdown() {
  stopping_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listener_ != INVALID_SOCKET) ::shutdown(listener_, kShutdownBoth);
    if (client_ != INVALID_SOCKET) ::shutdown(client_, kShutdownBoth);
  }
  // Joined without holding mutex_, since Serve takes it to publish a handshake and the two would
  // otherwise wait for each other.
  if (worker_.joinable()) worker_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_ != INVALID_SOCKET) closesocket(client_);
  client_ = INVALID_SOCKET;
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
  buffer_.reset();
}

void VirtualCameraDriver::Serve() {
  while (!stopping_.load()) {
    const SOCKET c = SocketBuilder::AcceptWithin(listener_, 200);
    if (c == INVALID_SOCKET) continue;
    uint8_t record[Records::kRecordBytes];
    // A peer that connects but stays silent holds the worker for at most 5 seconds and is dropped
    // without disturbing the connection already in client_.
    if (!ReadExactly(c, record, sizeof record, 5000)) {
      closesocket(c);
      continue;
    }
    uint8_t answer[Records::kRecordBytes] = {0};
    // Byte 4 carries the verdict, 1 to accept and 0 to refuse; the rest stays zero. A refusal does
    // not end the connection here: the steps below run either way.
    answer[4] = accepting_.load() ? 1 : 0;
    SocketSend(c, answer, sizeof answer, 0);
    const uint32_t pid = GetLittleEndian32(record + 4);
    auto buffer = KelSharedMemory::Open(KelCameraPictureBuffer::NameFor(pid));
    // Locked only after the socket reads and the opening of the buffer, so a slow peer does not
    // block the accessors.
    std::lock_guard<std::mutex> lock(mutex_);
    // The worker does not watch a connection once it is handshaken, so the previous socket stays
    // open until a newer one replaces it or Shutdown runs.
    if (client_ != INVALID_SOCKET) closesocket(client_);
    client_ = c;
    handshakeType_ = GetLittleEndian32(record);
    processId_ = pid;
    handshake_.assign(record, record + sizeof record);
    // Zeroed first so that a process without a valid buffer leaves an empty area. An earlier
    // mapping may stay in buffer_, but with areaBytes_ at 0 ReadArea returns nothing from it and
    // FillArea writes nothing.
    areaAddress_ = 0;
    areaBytes_ = 0;
    // The size is checked before the header is read, and the magic before its offset, length and
    // address words are used.
    if (buffer && buffer->Size() >= KelCameraPictureBuffer::kHeaderBytes &&
        GetLittleEndian32(buffer->Data()) == KelCameraPictureBuffer::kMagic) {
      areaOffset_ = GetLittleEndian32(buffer->Data() + 4);
      areaBytes_ = GetLittleEndian32(buffer->Data() + 8);
      areaAddress_ = GetLittleEndian32(buffer->Data() + 12);
      // An area that runs past the mapping counts as empty: offset 64 with length 1000 in a buffer
      // of 1000 bytes ends at 1064, so the length becomes 0.
      if (areaOffset_ + areaBytes_ > buffer->Size()) areaBytes_ = 0;
      buffer_ = std::move(buffer);
    } else {
      KEL_LOG(3) << "virtual camera driver: no picture buffer for process " << pid;
    }
    // Set even when no buffer was found and not reset later, so after the first handshake
    // WaitForHandshake returns true at once.
    handshaken_ = true;
    changed_.notify_all();
  }
}

bool VirtualCameraDriver::WaitForHandshake(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return handshaken_; });
}

std::vector<uint8_t> VirtualCameraDriver::HandshakeRecord() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handshake_;
}

VirtualCameraDriver::Reply VirtualCameraDriver::Request(const Records::PictureRequest& request,
                                                        int timeoutMs) {
  Reply reply;
  SOCKET c;
  {
    // Only the handle is copied under the lock; holding it during the wait for the reply would
    // stall Serve and the locking accessors.
    std::lock_guard<std::mutex> lock(mutex_);
    c = client_;
  }
  if (c == INVALID_SOCKET) return reply;
  uint8_t record[Records::kRecordBytes];
  Records::BuildRequest(request, record);
  if (SocketSend(c, record, sizeof record, 0) != static_cast<int>(sizeof record)) return reply;
  uint8_t answer[Records::kRecordBytes];
  if (!ReadExactly(c, answer, sizeof answer, timeoutMs)) return reply;
  // Set only once a full record is in; no connection, a short send or a time-out returns the
  // default reply with answered false.
  reply.answered = true;
  reply.type = GetLittleEndian32(answer);
  reply.tagA = GetLittleEndian32(answer + 4);
  reply.tagB = GetLittleEndian32(answer + 8);
  return reply;
}

VirtualCameraDriver::Reply VirtualCameraDriver::RequestPicture(int width, int height,
                                                               int timeoutMs, uint32_t tag) {
  Records::PictureRequest r;
  r.tagA = tag;
  // Two different tags let the caller check that both come back in their own places: tag 1 sends 1
  // and 1001.
  r.tagB = tag + 1000;
  r.width = width;
  r.height = height;
  // Three bytes per pixel without row padding: 640 x 480 asks for 921600 bytes.
  r.bufferSize = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3u;
  r.bufferAddress = areaAddress_;
  return Request(r, timeoutMs);
}

std::vector<uint8_t> VirtualCameraDriver::ReadArea(size_t offset, size_t bytes) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Testing offset first keeps the subtraction from wrapping, and subtracting avoids an overflow
  // in offset + bytes. With an area of 100, offset 90 and 20 bytes fail because only 10 are left.
  if (!buffer_ || offset > areaBytes_ || bytes > areaBytes_ - offset) return {};
  const uint8_t* at = buffer_->Data() + areaOffset_ + offset;
  return std::vector<uint8_t>(at, at + bytes);
}

void VirtualCameraDriver::FillArea(uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffer_) std::memset(buffer_->Data() + areaOffset_, value, areaBytes_);
}

int VirtualCameraDriver::ReadPattern(const std::vector<uint8_t>& rgb, int width, int height) {
  if (rgb.size() < static_cast<size_t>(width) * height * 3) return -1;
  // Luma (BT.601 limited range) of the picture turned back.
  std::vector<uint8_t> y(static_cast<size_t>(width) * height);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      // Turning by 180 degrees mirrors rows and columns: in a 4 x 2 picture, the upright pixel (0,
      // 0) is read from index (1 * 4 + 3) * 3 = 21, the last pixel stored.
      const uint8_t* p = &rgb[(static_cast<size_t>(height - 1 - row) * width + (width - 1 - col)) * 3];
      const double b = p[0], g = p[1], r = p[2];
      y[static_cast<size_t>(row) * width + col] =
          static_cast<uint8_t>(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0 + 0.5);
    }
  }
  return ReverseScreenPattern::Read(y.data(), width, width, height);
}

}  // namespace kelcast
