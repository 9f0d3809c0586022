// The casting service's public interface. For now only its orientation
// enumeration, which the orientation monitor and the capturer share.
#pragma once

class IKelMediaStreamPlayService {
 public:
  // The primary display's rotation (the system's 0, 180, 270, 90 degrees).
  enum eOrientation {
    ORIENTATION_0 = 1,
    ORIENTATION_180 = 2,
    ORIENTATION_270 = 3,
    ORIENTATION_90 = 4,
  };

 protected:
  ~IKelMediaStreamPlayService() = default;
};
