#include "video/KelCastWindow.h"

namespace kelcast {

std::atomic<HWND> castWindow{0};

}  // namespace kelcast
