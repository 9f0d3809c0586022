// How the magnifier hands a picture to the video capturer. Called on the
// magnifier's thread; `pixels` is valid only during the call.
#pragma once

#include "platform/magnification/MagnificationTypes.h"

namespace kelcast {

class IScreenImageArriveCallback {
 public:
  virtual void OnImageArrive(MAGIMAGEHEADER header, void* pixels) = 0;  // slot 0

 protected:
  ~IScreenImageArriveCallback() = default;
};

}  // namespace kelcast
