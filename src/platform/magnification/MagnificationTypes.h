// The types and constants of the magnification facility, shaped like the
// system's so the magnifier capturer keeps its structure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/WinTypes.h"

namespace kelcast {

// Description of a picture handed to the scaling callback.
struct MAGIMAGEHEADER {
  uint32_t width = 0;
  uint32_t height = 0;
  GUID format;
  uint32_t stride = 0;   // bytes per row
  uint32_t offset = 0;   // of the first pixel in the buffer
  size_t cbSize = 0;     // bytes of the buffer
};

// The label the control puts on its pictures. As on the real system the
// bytes are B,G,R,A in memory despite the name.
constexpr GUID kGuidWicPixelFormat32bppRGBA{
    0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};

constexpr uint32_t kMagFilterModeExclude = 0;
constexpr uint32_t kWmNull = 0x0000;
constexpr uint32_t kWmQuit = 0x0012;
constexpr uint32_t kWmTimer = 0x0113;
constexpr DWORD kErrorClassAlreadyExists = 1410;
constexpr uint32_t kMagShowMagnifiedCursor = 0x0001;

#ifndef _WIN32
using HRGN = void*;
#endif

// Called synchronously inside KelMagnificationApi::SetWindowSource.
using MagImageScalingCallback = BOOL(CALLBACK*)(HWND control, void* srcData, MAGIMAGEHEADER srcHeader,
                                         void* destData, MAGIMAGEHEADER destHeader,
                                         RECT unclipped, RECT clipped, HRGN dirty);

}  // namespace kelcast
