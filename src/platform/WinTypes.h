// The few Windows-shaped types the stages use. On Windows they are the SDK's
// own; elsewhere ours, shaped like them, so that no Windows header is needed
// (handles are 32-bit numbers there, as on the 32-bit target).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#else
using HWND = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
// The calling convention of functions the system calls back (none here).
#define CALLBACK

struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
};

inline bool operator==(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
#endif  // _WIN32

// The SDK's RECT has no initialisers: write RECT{} (or RECT r{}) for an empty one.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const RECT& a, const RECT& b) { return !(a == b); }
inline bool IsRectZero(const RECT& r) { return r == RECT{}; }
inline int32_t RectWidth(const RECT& r) { return r.right - r.left; }
inline int32_t RectHeight(const RECT& r) { return r.bottom - r.top; }

// Handles that the simulated desktop hands out are plain numbers; on Windows a
// handle is a pointer. These convert between the two without loss (handles
// are 32-bit on the target).
template <typename Handle>
Handle HandleFromNumber(uint32_t number) {
  if constexpr (std::is_pointer_v<Handle>) {
    return reinterpret_cast<Handle>(static_cast<uintptr_t>(number));
  } else {
    return static_cast<Handle>(number);
  }
}
template <typename Handle>
uint32_t NumberFromHandle(Handle handle) {
  if constexpr (std::is_pointer_v<Handle>) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
  } else {
    return static_cast<uint32_t>(handle);
  }
}
