// The window the host chose to cast, process-wide: written by the casting
// service, copied by the capturer (SetWindowInfo). 0 and 1 mean no window
// (the desktop and the second physical screen).
#pragma once

#include <atomic>

#include "platform/WinTypes.h"

namespace kelcast {

extern std::atomic<HWND> castWindow;

inline bool IsRealCastWindow(HWND window) { return NumberFromHandle(window) > 1; }

}  // namespace kelcast
