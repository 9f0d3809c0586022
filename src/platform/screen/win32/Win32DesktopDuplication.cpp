/*
 * Reads one output's picture from the graphics device and hands out the wanted part as tightly
 * packed, opaque pixels. Open chooses the output and makes the first duplication; Grab takes a new
 * frame if there is one, copies it into the staging texture, maps that and copies rows into the
 * lease's buffer. haveFrame_ links these steps: it tells whether the staging texture holds
 * something to read. When acquiring a frame fails, the duplication is released and the next Grab
 * opens it again on the same device and output.
 */
#include "platform/screen/win32/Win32DesktopDuplication.h"

#include <algorithm>
#include <cstdio>

#include "frame/KelLog.h"

namespace kelcast {

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Nulling the pointer makes a second release harmless. Open also depends on it: after its output
// loop, a non-null pointer means that a match was found.
template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// E_FAIL from D3D11CreateDevice, for example, gives "D3D11CreateDevice failed (HRESULT
// 0x80004005)". Text beyond 95 characters would be cut off.
std::string Failed(const char* call, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", call,
                static_cast<unsigned long>(hr));
  return text;
}

// Shared edges count as inside, so an area equal to the whole output passes. An area that spans
// two outputs is contained in neither.
bool Contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

}  // namespace

std::unique_ptr<Win32DesktopDuplication> Win32DesktopDuplication::Open(const RECT& area,
                                                                       std::string& error) {
  // From here on `d` owns what is stored in its members, so an early return releases them through
  // the destructor; the local interfaces have to be released by hand.
  std::unique_ptr<Win32DesktopDuplication> d(new Win32DesktopDuplication());
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                 D3D11_SDK_VERSION, &d->device_, nullptr, &d->context_);
  if (FAILED(hr)) {
    error = Failed("D3D11CreateDevice", hr);
    return nullptr;
  }
  IDXGIDevice* dxgiDevice = nullptr;
  hr = d->device_->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgiDevice));
  if (FAILED(hr)) {
    error = Failed("QueryInterface(IDXGIDevice)", hr);
    return nullptr;
  }
  IDXGIAdapter* adapter = nullptr;
  hr = dxgiDevice->GetAdapter(&adapter);
  SafeRelease(dxgiDevice);
  if (FAILED(hr)) {
    error = Failed("IDXGIDevice::GetAdapter", hr);
    return nullptr;
  }
  IDXGIOutput* output = nullptr;
  // Only the outputs of the device's own adapter are tried, because DuplicateOutput needs a device
  // made on the adapter that owns the output.
  for (UINT i = 0; adapter->EnumOutputs(i, &output) != DXGI_ERROR_NOT_FOUND; ++i) {
    DXGI_OUTPUT_DESC desc;
    if (output && SUCCEEDED(output->GetDesc(&desc)) && desc.AttachedToDesktop &&
        Contains(desc.DesktopCoordinates, area)) {
      d->outputRect_ = desc.DesktopCoordinates;
      break;
    }
    SafeRelease(output);
  }
  SafeRelease(adapter);
  if (!output) {
    error = "no output of the graphics adapter shows the area";
    return nullptr;
  }
  // The IDXGIOutput1 interface is kept for the object's lifetime, so a lost duplication can be
  // reopened without searching the outputs again.
  hr = output->QueryInterface(__uuidof(IDXGIOutput1), reinterpret_cast<void**>(&d->output_));
  SafeRelease(output);
  if (FAILED(hr)) {
    error = Failed("QueryInterface(IDXGIOutput1)", hr);
    return nullptr;
  }
  if (!d->Duplicate(error)) return nullptr;
  KEL_LOG(1) << "desktop duplication of output (" << d->outputRect_.left << ","
             << d->outputRect_.top << "," << d->outputRect_.right << "," << d->outputRect_.bottom
             << "), " << d->desc_.ModeDesc.Width << "x" << d->desc_.ModeDesc.Height
             << ", rotation " << static_cast<int>(d->desc_.Rotation);
  return d;
}

Win32DesktopDuplication::~Win32DesktopDuplication() {
  ReleaseDuplication();
  SafeRelease(output_);
  SafeRelease(context_);
  SafeRelease(device_);
}

// The old duplication goes first, along with the staging texture, whose size and format may not
// fit the frames of the new one. desc_ is read afresh because Grab takes the rotation from it.
bool Win32DesktopDuplication::Duplicate(std::string& error) {
  ReleaseDuplication();
  const HRESULT hr = output_->DuplicateOutput(device_, &duplication_);
  if (FAILED(hr)) {
    duplication_ = nullptr;
    error = Failed("IDXGIOutput1::DuplicateOutput", hr);
    return false;
  }
  duplication_->GetDesc(&desc_);
  return true;
}

void Win32DesktopDuplication::ReleaseDuplication() {
  SafeRelease(staging_);
  SafeRelease(duplication_);
  // With the flag cleared, the next grab waits for a first frame and does not touch the released
  // staging texture.
  haveFrame_ = false;
}

bool Win32DesktopDuplication::Grab(const RECT& area, KelScreenLease& lease,
                                   KelDuplicatedPicture& picture) {
  // Emptying the lease first means that a grab returning false leaves its data pointer null, not
  // pointing at an earlier picture.
  lease.Drop();
  if (!duplication_) {
    std::string error;
    if (!Duplicate(error)) {
      KEL_LOG(2) << "desktop duplication not regained: " << error;
      return false;
    }
  }
  DXGI_OUTDUPL_FRAME_INFO info;
  IDXGIResource* resource = nullptr;
  // The first frame comes soon after duplicating; later ones only when the
  // screen changed, so they are not waited for.
  HRESULT hr = duplication_->AcquireNextFrame(haveFrame_ ? 0 : 100, &info, &resource);
  if (hr == DXGI_ERROR_WAIT_TIMEOUT) {
    // A timeout with a frame in hand means that nothing changed, and the staging texture is read
    // once more below.
    if (!haveFrame_) return false;
  } else if (FAILED(hr)) {
    // Lost on a mode change, a desktop switch or a full-screen program.
    KEL_LOG(2) << Failed("IDXGIOutputDuplication::AcquireNextFrame", hr)
               << ": duplicating again on the next grab";
    ReleaseDuplication();
    return false;
  } else {
    // A zero LastPresentTime means that the desktop image was not updated, as when only the
    // pointer moved, so the copy is skipped. The first frame is copied regardless, since there is
    // nothing older to show.
    if (info.LastPresentTime.QuadPart != 0 || !haveFrame_) {
      ID3D11Texture2D* texture = nullptr;
      hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
      if (SUCCEEDED(hr) && !staging_) {
        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        // The frame's own description is reused so that size and format match, which CopyResource
        // requires; usage and flags change because only a staging texture can be mapped for
        // reading here.
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.BindFlags = 0;
        desc.MiscFlags = 0;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        hr = device_->CreateTexture2D(&desc, nullptr, &staging_);
        if (FAILED(hr)) KEL_LOG(2) << Failed("ID3D11Device::CreateTexture2D", hr);
      }
      if (SUCCEEDED(hr) && staging_) {
        context_->CopyResource(staging_, texture);
        haveFrame_ = true;
      }
      SafeRelease(texture);
    }
    SafeRelease(resource);
    // The frame goes back only after the copy, since its surface may not be used afterwards, and
    // it has to go back before the next AcquireNextFrame can succeed.
    duplication_->ReleaseFrame();
    if (!haveFrame_) return false;
  }

  D3D11_TEXTURE2D_DESC desc;
  staging_->GetDesc(&desc);
  D3D11_MAPPED_SUBRESOURCE mapped;
  // Without a do-not-wait flag, Map blocks until the device has finished the copy queued above.
  hr = context_->Map(staging_, 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) {
    KEL_LOG(2) << Failed("ID3D11DeviceContext::Map", hr);
    return false;
  }
  const bool upright = desc_.Rotation == DXGI_MODE_ROTATION_IDENTITY ||
                       desc_.Rotation == DXGI_MODE_ROTATION_UNSPECIFIED;
  // For a turned output the rectangle starts at the output's corner and takes the texture's size,
  // so the offsets below come to zero and the whole texture is read.
  const RECT from = upright ? area
                            : RECT{outputRect_.left, outputRect_.top,
                                   outputRect_.left + static_cast<LONG>(desc.Width),
                                   outputRect_.top + static_cast<LONG>(desc.Height)};
  const int w = RectWidth(from);
  const int h = RectHeight(from);
  lease.buffer.resize(static_cast<size_t>(w) * h * 4);
  auto* out = reinterpret_cast<uint32_t*>(lease.buffer.data());
  for (int y = 0; y < h; ++y) {
    // Desktop coordinates become texture coordinates by subtracting the output's corner: on an
    // output starting at x = 1920, desktop column 2000 is texture column 80. Places outside the
    // texture are filled with opaque black and never read.
    const int sy = from.top - outputRect_.top + y;
    uint32_t* row = out + static_cast<size_t>(y) * w;
    if (sy < 0 || sy >= static_cast<int>(desc.Height)) {
      std::fill(row, row + w, kOpaqueBlack);
      continue;
    }
    // Source rows are RowPitch bytes apart, which may be more than the width times 4; the lease's
    // rows have no such padding.
    const auto* src = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(mapped.pData) +
                                                        static_cast<size_t>(sy) * mapped.RowPitch);
    for (int x = 0; x < w; ++x) {
      const int sx = from.left - outputRect_.left + x;
      row[x] = (sx < 0 || sx >= static_cast<int>(desc.Width)) ? kOpaqueBlack
                                                             : (src[sx] | kOpaqueBlack);
    }
  }
  context_->Unmap(staging_, 0);
  lease.data = lease.buffer.data();
  lease.bytes = lease.buffer.size();
  picture.width = w;
  picture.height = h;
  picture.upright = upright;
  return true;
}

}  // namespace kelcast
