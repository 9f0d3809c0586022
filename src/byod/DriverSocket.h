// The library's end of the local connection to the PC's virtual camera
// driver: TCP to 127.0.0.1 on the camera driver port (setting
// "CameraDriverPort", default 3755), 64-byte records (KelCameraDriverRecords).
//
// After the handshake, which tells the driver this process's identifier, the
// driver asks for pictures: each request names the size it wants and a range
// in this process where the picture goes. Pictures go only into the shared
// picture buffer (KelCameraPictureBuffer) that the driver opens by that
// identifier, and only when the whole range lies inside it; any other
// request is logged and gets no reply. A request for a size that cannot be
// made (not positive, or larger than the buffer) is refused the same way.
//
// Every SetData converts its picture (scale to the requested size, turn by
// 180 degrees, RGB24 in libyuv's byte order, B G R) into the picture frame;
// a request copies the newest frame and is answered. From the first request
// on, SetData counts pictures: more than 150 without a request make it
// return false.
//
// Threads: ConnectToDriver on the owner's thread; SetData on the renderer's
// worker (the first call starts the connection's worker, which reads the
// requests); Release from any thread: it clears the running flag and shuts
// the socket down, so the worker ends at once (it also sees the flag within
// the 200 ms receive time-out). The destructor releases and joins.
#pragma once

#include <cstdint>
#include <memory>

#include "receiving/IKelCameraDriverConnection.h"

namespace kelcast {

namespace KelVideoDriverSocket {

class DriverSocket : public IKelCameraDriverConnection {
 public:
  DriverSocket();
  ~DriverSocket() override;
  DriverSocket(const DriverSocket&) = delete;
  DriverSocket& operator=(const DriverSocket&) = delete;

  bool ConnectToDriver() override;
  bool SetData(unsigned char* y, int yStride, unsigned char* u, int uStride, unsigned char* v,
               int vStride, int width, int height) override;
  void Release() override;

  // Test views: the picture frame's size and the requested size.
  size_t FrameBytes() const;
  int RequestedWidth() const;
  int RequestedHeight() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace KelVideoDriverSocket

}  // namespace kelcast
