/*
 * Keeps the newest camera picture converted and ready, and hands it to the virtual camera driver
 * on request. SetData prepares the picture on its caller's thread; RunTask, on a worker that
 * SetData starts, reads each request and has FeedData copy the picture into the shared buffer and
 * answer. The two threads share the requested size through atomics, the pictures under frameLock
 * and the count under counterLock. ConnectToDriver has to succeed before a worker can start.
 * Closing takes two steps: Release shuts the socket down, and the destructor joins the worker and
 * closes the descriptor.
 */
#include "byod/DriverSocket.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "byod/KelCameraDriverRecords.h"
#include "byod/KelDriverLoopback.h"
#include "frame/KelLog.h"
#include "frame/config/KelConfigStore.h"
#include "libyuv.h"
#include "platform/camera/KelCameraPictureBuffer.h"
#include "platform/net/WinSock.h"

namespace kelcast {

namespace KelVideoDriverSocket {

namespace {
// The 150th picture since the last request still makes SetData return true, the 151st makes it
// return false. At 30 pictures a second that is about five seconds.
constexpr int kMaxPicturesWithoutRequest = 150;
using Records = KelCameraDriverRecords;
}  // namespace

class DriverSocket::Impl {
 public:
  ~Impl();
  bool ConnectToDriver();
  bool SetData(unsigned char* y, int yStride, unsigned char* u, int uStride, unsigned char* v,
               int vStride, int width, int height);
  void Release();
  bool VerifyCamera();
  void RunTask();
  int FeedData(const uint8_t* request);

  std::atomic<int> requestedWidth{1280};
  std::atomic<int> requestedHeight{720};
  mutable std::recursive_mutex frameLock;  // guards the sends of FeedData and the two pictures
  // Release swaps this for INVALID_SOCKET, while the worker goes on using the descriptor kept in
  // opened.
  std::atomic<SOCKET> socket{INVALID_SOCKET};
  SOCKET opened = INVALID_SOCKET;  // the descriptor, closed once the worker is joined
  bool workerStarted = false;      // renderer's thread only
  std::atomic<bool> running{false};
  // -1 means that no request has come yet and nothing is counted.
  int picturesSinceRequest = -1;   // guarded by counterLock
  std::shared_ptr<std::thread> worker;
  std::mutex counterLock;
  std::vector<uint8_t> scaledPicture;  // guarded by frameLock
  std::vector<uint8_t> pictureFrame;   // guarded by frameLock
  std::shared_ptr<KelCameraPictureBuffer> buffer;
};

// The order matters: Release wakes a worker blocked in recv, the join waits for it, and only then
// is the descriptor closed. Closed earlier, its number could be reused by another socket while the
// worker still reads from it.
DriverSocket::Impl::~Impl() {
  Release();
  if (worker && worker->joinable()) worker->join();
  if (opened != INVALID_SOCKET) closesocket(opened);
}

bool DriverSocket::Impl::ConnectToDriver() {
  // Once a descriptor is open, a further call only reports whether the connection is still in use.
  // After Release it therefore returns false, and this object does not connect again.
  if (opened != INVALID_SOCKET) return socket.load() != INVALID_SOCKET;
  buffer = KelCameraPictureBuffer::Acquire();
  if (!buffer) {
    KEL_LOG(3) << "no camera picture buffer: the camera driver cannot be fed";
    return false;
  }
  const int port = KelConfigStore::Instance().GetInt(KelConfigKeys::kCameraDriverPort,
                                                     KelConfigKeys::kCameraDriverPortDefault);
  const SOCKET s = KelDriverLoopback::Connect(port, &opened);
  if (s == INVALID_SOCKET) return false;
  socket.store(s);
  VerifyCamera();
  std::lock_guard<std::mutex> lock(counterLock);
  picturesSinceRequest = -1;
  return true;
}

// Runs on the connecting thread before the first SetData, so no worker competes with it for the
// bytes of the answer.
bool DriverSocket::Impl::VerifyCamera() {
  const uint32_t pid = buffer->ProcessId();
  KEL_LOG(2) << "-------------" << pid;
  uint8_t record[Records::kRecordBytes];
  Records::BuildHandshake(pid, record);
  const SOCKET s = socket.load();
  if (SocketSend(s, record, sizeof record, 0) <= 0) {
    KEL_LOG(1) << "send error:" << WSAGetLastError();
    return false;
  }
  uint8_t answer[Records::kRecordBytes] = {0};
  int got = 0;
  // TCP may split the 64-byte record, for example into 40 and 24 bytes, so reading goes on until
  // it is whole.
  while (got < Records::kRecordBytes) {
    const int n = static_cast<int>(
        ::recv(s, reinterpret_cast<char*>(answer + got), static_cast<int>(sizeof answer - got), 0));
    if (n <= 0) {
      KEL_LOG(1) << "send error:" << WSAGetLastError();
      return false;
    }
    got += n;
  }
  if (!Records::HandshakeAccepted(answer)) {
    KEL_LOG(1) << "send error:" << WSAGetLastError();
    return false;
  }
  return true;
}

bool DriverSocket::Impl::SetData(unsigned char* y, int yStride, unsigned char* u, int uStride,
                                 unsigned char* v, int vStride, int width, int height) {
  {
    std::lock_guard<std::recursive_mutex> lock(frameLock);
    // Read once, so that the buffer sizes and conversions below agree even if the worker stores a
    // new request meanwhile. At 1280 x 720 the RGB frame takes 2,764,800 bytes and the scaled
    // planes 1,382,400.
    const int w = requestedWidth.load();
    const int h = requestedHeight.load();
    const size_t frameBytes = static_cast<size_t>(w) * h * 3;
    if (pictureFrame.empty()) {
      pictureFrame.resize(frameBytes);
      KEL_LOG(1) << "empty resize length:" << w << "," << h;
    } else if (pictureFrame.size() != frameBytes) {
      pictureFrame.resize(frameBytes);
      KEL_LOG(1) << "resize length:" << w << "," << h;
    }
    // Chroma planes of (w + 1) / 2 x (h + 1) / 2, so an odd size stays inside.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(cw) * ch;
    if (scaledPicture.size() < luma + 2 * chroma) scaledPicture.resize(luma + 2 * chroma);
    uint8_t* sy = scaledPicture.data();
    uint8_t* su = sy + luma;
    uint8_t* sv = su + chroma;
    // A missing plane or an empty size skips the conversion: the frame keeps the bytes it had, and
    // the picture still counts below.
    const bool scaled = y && u && v && width > 0 && height > 0 &&
                        libyuv::I420Scale(y, yStride, u, uStride, v, vStride, width, height, sy, w,
                                          su, cw, sv, cw, w, h, libyuv::kFilterBilinear) == 0;
    if (scaled) {
      // A half turn keeps width and height, so the same planes and strides serve as source and
      // destination.
      libyuv::I420Rotate(sy, w, su, cw, sv, cw, sy, w, su, cw, sv, cw, w, h, libyuv::kRotate180);
      libyuv::I420ToRGB24(sy, w, su, cw, sv, cw, pictureFrame.data(), w * 3, w, h);
    }
  }
  // Started after the conversion, so pictureFrame is already filled when the worker reads its
  // first request. workerStarted is not cleared again, so a worker that has ended is not replaced.
  if (!workerStarted && socket.load() != INVALID_SOCKET) {
    workerStarted = true;
    running.store(true);
    worker = std::make_shared<std::thread>([this] { RunTask(); });
  }
  std::lock_guard<std::mutex> lock(counterLock);
  if (picturesSinceRequest == -1) return true;
  return ++picturesSinceRequest <= kMaxPicturesWithoutRequest;
}

void DriverSocket::Impl::RunTask() {
  uint8_t request[Records::kRecordBytes];
  int got = 0;
  // Uses opened because Release may already have replaced socket; the shutdown still ends a recv
  // on this descriptor.
  const SOCKET s = opened;
  while (running.load()) {
    const int n = static_cast<int>(
        ::recv(s, reinterpret_cast<char*>(request + got), static_cast<int>(sizeof request - got), 0));
    const int error = n < 0 ? WSAGetLastError() : 0;
    // A receive time-out (Winsock: WSAETIMEDOUT; POSIX: would block) only
    // means the driver asked for nothing meanwhile.
    if (n < 0 && (error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAETIMEDOUT)) continue;
    // Zero means the connection was shut down. It is logged only while running is set, so an
    // ordinary Release stays quiet.
    if (n <= 0) {
      if (running.load()) KEL_LOG(1) << "send error:" << error;
      break;
    }
    got += n;
    if (got < Records::kRecordBytes) continue;
    got = 0;
    const Records::PictureRequest r = Records::ParseRequest(request);
    // Refused before anything is stored: the requested size and the picture count stay as they
    // were, so unusable requests do not keep SetData returning true.
    if (!Records::SizeUsable(r, KelCameraPictureBuffer::kAreaBytes)) {
      KEL_LOG(2) << "camera driver asked for a picture of " << r.width << "x" << r.height
                 << ": refused";
      continue;
    }
    requestedWidth.store(r.width);
    requestedHeight.store(r.height);
    {
      // Reset before the reply, so a driver that has its reply knows the count restarted.
      std::lock_guard<std::mutex> lock(counterLock);
      picturesSinceRequest = 0;
    }
    FeedData(request);
  }
}

// Returns 0 when the reply was sent or there is no picture yet, 11 for a refused range and 10 for
// a failed send. frameLock is held throughout, so SetData cannot rewrite the picture during the
// copy.
int DriverSocket::Impl::FeedData(const uint8_t* requestRecord) {
  std::lock_guard<std::recursive_mutex> lock(frameLock);
  const Records::PictureRequest r = Records::ParseRequest(requestRecord);
  uint8_t reply[Records::kRecordBytes];
  Records::BuildReply(r, reply);
  if (pictureFrame.empty()) return 0;
  // The copy precedes the reply, so the picture is in place by the time the driver reads the
  // answer.
  if (buffer->Write(r.bufferAddress, r.bufferSize, pictureFrame.data(), pictureFrame.size()) < 0) {
    KEL_LOG(2) << "camera driver named " << r.bufferSize << " bytes at 0x" << std::hex
               << r.bufferAddress << std::dec << ", outside the camera picture buffer: refused";
    return 11;
  }
  const SOCKET s = socket.load();
  int sent = 0;
  while (sent < Records::kRecordBytes) {
    const int n = SocketSend(s, reply + sent, Records::kRecordBytes - sent, 0);
    if (n <= 0) {
      KEL_LOG(1) << "send fill packet error" << WSAGetLastError();
      return 10;
    }
    sent += n;
  }
  return 0;
}

void DriverSocket::Impl::Release() {
  // Cleared before the shutdown, so the worker finds the flag down when its recv ends. The
  // exchange below lets only one caller shut the socket down, which makes repeated calls harmless.
  running.store(false);
  const SOCKET s = socket.exchange(INVALID_SOCKET);
  if (s == INVALID_SOCKET) return;
  KEL_LOG(1) << "close video driver";
  // The worker may be in recv on it; the descriptor is closed after the join.
  ::shutdown(s, kShutdownBoth);
}

DriverSocket::DriverSocket() : impl_(std::make_unique<Impl>()) {}
DriverSocket::~DriverSocket() = default;
bool DriverSocket::ConnectToDriver() { return impl_->ConnectToDriver(); }
bool DriverSocket::SetData(unsigned char* y, int yStride, unsigned char* u, int uStride,
                           unsigned char* v, int vStride, int width, int height) {
  return impl_->SetData(y, yStride, u, uStride, v, vStride, width, height);
}
void DriverSocket::Release() { impl_->Release(); }
size_t DriverSocket::FrameBytes() const {
  std::lock_guard<std::recursive_mutex> lock(impl_->frameLock);
  return impl_->pictureFrame.size();
}
int DriverSocket::RequestedWidth() const { return impl_->requestedWidth.load(); }
int DriverSocket::RequestedHeight() const { return impl_->requestedHeight.load(); }

}  // namespace KelVideoDriverSocket

}  // namespace kelcast
