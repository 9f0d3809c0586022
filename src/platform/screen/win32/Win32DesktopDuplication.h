// DXGI desktop duplication of one output: a Direct3D 11 device
// (D3D11CreateDevice), the output of its adapter that shows the area,
// IDXGIOutput1::DuplicateOutput, and a staging texture that each acquired
// frame is copied into, so that a grab without a new frame reads the last
// one again. Dirty and move rectangles are not used: the frame is copied
// whole on the device, and only the area is read back. The pointer is not in
// the frames (the capture back end draws it).
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <memory>
#include <string>

#include "platform/screen/IScreenSource.h"

namespace kelcast {

class Win32DesktopDuplication : public IScreenDuplication {
 public:
  // Null, with `error` naming the call that failed and its HRESULT, when no
  // output shows `area` or duplication is refused.
  static std::unique_ptr<Win32DesktopDuplication> Open(const RECT& area, std::string& error);
  ~Win32DesktopDuplication() override;
  Win32DesktopDuplication(const Win32DesktopDuplication&) = delete;
  Win32DesktopDuplication& operator=(const Win32DesktopDuplication&) = delete;

  bool Grab(const RECT& area, KelScreenLease& lease, KelDuplicatedPicture& picture) override;

 private:
  Win32DesktopDuplication() = default;
  // (Re)opens the duplication on output_; false with `error`.
  bool Duplicate(std::string& error);
  void ReleaseDuplication();

  ID3D11Device* device_ = nullptr;
  ID3D11DeviceContext* context_ = nullptr;
  IDXGIOutput1* output_ = nullptr;
  IDXGIOutputDuplication* duplication_ = nullptr;
  ID3D11Texture2D* staging_ = nullptr;
  DXGI_OUTDUPL_DESC desc_{};
  RECT outputRect_{};  // desktop coordinates
  bool haveFrame_ = false;  // staging_ holds a frame
};

}  // namespace kelcast
