// The renderer's view of its connection to the PC's virtual camera driver
// (in BYOD mode). The BYOD library provides the real one
// (KelVideoDriverSocket::DriverSocket); the renderer owns what it is given.
//
// Threads: ConnectToDriver on the owner's thread before the renderer starts;
// SetData on the renderer's worker; Release from any thread.
#pragma once

namespace kelcast {

class IKelCameraDriverConnection {
 public:
  virtual ~IKelCameraDriverConnection() = default;
  // True when the driver was reached.
  virtual bool ConnectToDriver() = 0;
  // Takes one I420 picture; false when the driver has stopped asking for
  // pictures (more than 150 since its last request).
  virtual bool SetData(unsigned char* y, int yStride, unsigned char* u, int uStride,
                       unsigned char* v, int vStride, int width, int height) = 0;
  // Ends the connection; the destructor waits for its worker.
  virtual void Release() = 0;
};

}  // namespace kelcast
